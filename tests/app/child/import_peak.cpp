// An import as the app runs one, for the test that reads its peak memory
// (presets/preset_import_memory_test.cpp): the picked files read and parsed
// on the import's worker while this thread's event loop runs. Usage:
// import_peak FILE... Prints one line, "before KB peak KB presets N listed
// N first NAME": the resident memory before the import and the process's
// peak (VmRSS and VmHWM), the presets read, the files listed as holding
// none or refused, and the name of the first preset.
#include "presets/preset_import.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

// A line of /proc/self/status such as "VmHWM:  123456 kB", in kB; -1 when
// it is not there.
long long statusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith(key)) continue;
        return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: import_peak FILE...\n", stderr);
        return 2;
    }
    const QStringList paths = app.arguments().mid(1);
    const long long before = statusKb("VmRSS:");
    PresetImportJob job(paths);
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(100'000);
    while (!job.isEnded() && limit.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!job.isEnded()) {
        std::fputs("the import did not end within 100 s\n", stderr);
        return 1;
    }
    const PresetImport import = job.takeResult();
    std::printf("before %lld peak %lld presets %zu listed %zu first %s\n", before, statusKb("VmHWM:"),
                import.presets.size(), size_t(import.skipped.size()) + import.refused.size(),
                import.presets.empty() ? "-" : import.presets.front().name().toUtf8().constData());
    return 0;
}
