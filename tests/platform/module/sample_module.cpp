// A module for the loader's tests: one function with a known answer.

extern "C" int VeltraneSampleAnswer()
{
    return 42;
}
