// Undefined behaviour on purpose: in the address build the sanitizer must end the program
// with a failure rather than print a warning and let the test that met it pass.
#include <climits>
#include <cstdio>

int main(int argc, char**)
{
    volatile int large = INT_MAX;
    const int sum = large + argc; // signed overflow
    std::printf("%d\n", sum);
    return 0;
}
