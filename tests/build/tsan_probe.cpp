// A data race on purpose, on memory of our own that Qt's code reads: one thread writes a
// buffer while the other copies it into a QByteArray (the copy runs inside Qt Core). In the
// thread build, with the suite's suppressions, ThreadSanitizer must still report it: the
// suppressions may leave out Qt's own threads, not every access that Qt's code makes.
#include <QByteArray>

#include <cstdio>
#include <thread>

namespace {
char g_buffer[64];
}

int main()
{
    std::thread writer([] {
        for (int i = 0; i < 4096; ++i)
            g_buffer[i % sizeof g_buffer] = static_cast<char>(i);
    });
    qsizetype total = 0;
    for (int i = 0; i < 4096; ++i)
        total += QByteArray(g_buffer, sizeof g_buffer).count('\0');
    writer.join();
    std::printf("%lld\n", static_cast<long long>(total));
    return 0;
}
