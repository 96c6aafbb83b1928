// Hostile preset imports, each as the app runs one: the files on disk, read
// and parsed on the import's worker while the UI thread's event loop runs a
// 5 ms timer. For each: the time until the import ended, its peak resident
// memory (each runs in a child process of its own, so the peak is its own),
// the longest gap between two timer ticks on the UI thread, and the CPU time
// of the whole child (the file's making included). Target: each
// refused or read within 300 MB and a few seconds, and no gap much over the
// timer's interval.
//
// Usage: preset_hostile_bench [case name]   (all cases without one)
#include "../tests/app/support/zip_writer.h"

#include "presets/preset_import.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kiravo::testing::ArchiveWriter;

constexpr int64_t MiB = int64_t{1} << 20;

// `size` bytes of `head`, `unit` repeated, then `tail`, streamed to the sink.
void repeat(const std::function<void(const char*, size_t)>& sink, const QByteArray& head, const QByteArray& unit,
            const QByteArray& tail, int64_t size) {
    sink(head.constData(), size_t(head.size()));
    const QByteArray block = unit.repeated(int(MiB / unit.size()));
    int64_t left = size - head.size() - tail.size();
    for (; left >= block.size(); left -= block.size()) sink(block.constData(), size_t(block.size()));
    const QByteArray rest = unit.repeated(int(left / unit.size()));
    sink(rest.constData(), size_t(rest.size()));
    sink(tail.constData(), size_t(tail.size()));
}

bool writeFile(const QString& path, const QByteArray& head, const QByteArray& unit, const QByteArray& tail,
               int64_t size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    bool ok = true;
    repeat([&](const char* data, size_t n) { ok = ok && f.write(data, qint64(n)) == qint64(n); }, head, unit, tail,
           size);
    return ok;
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A zip of one member of `size` bytes of elements.
QByteArray elementsZip(int64_t size) {
    ArchiveWriter w(ArchiveWriter::Format::zip, 9);
    w.stream(QStringLiteral("elements.xmp"), size,
             [&](auto sink) { repeat(sink, "<x>", "<a/>", "</x>", size); });
    return w.finish();
}

// Packs in packs: `outer` packs of `middle` packs of `inner` empty members.
QByteArray nestedEmptyPacks(int outer, int middle, int inner) {
    ArchiveWriter innermost(ArchiveWriter::Format::zip, 9);
    for (int i = 0; i < inner; ++i) innermost.add(QStringLiteral("e%1.xmp").arg(i), {});
    const QByteArray in = innermost.finish();
    ArchiveWriter between(ArchiveWriter::Format::zip, 9);
    for (int i = 0; i < middle; ++i) between.add(QStringLiteral("m%1.ltc").arg(i), in);
    const QByteArray mid = between.finish();
    ArchiveWriter top(ArchiveWriter::Format::zip, 9);
    for (int i = 0; i < outer; ++i) top.add(QStringLiteral("o%1.ltc").arg(i), mid);
    return top.finish();
}

struct Case {
    const char* name;
    const char* file;
    // Writes the file; false on a failure.
    std::function<bool(const QString& path)> make;
};

const QByteArray luaHead = "s = { title = \"Tables\", value = { settings = { ";
const QByteArray ownHead = "{\"format\": \"kiravo-presets\", \"version\": 2, \"presets\": [";

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"zip_64MiB_member_of_elements", "elements.zip",
         [](const QString& p) { return writeBytes(p, elementsZip(64 * MiB)); }},
        {"zip_15MiB_member_of_elements", "elements15.zip",
         [](const QString& p) { return writeBytes(p, elementsZip(15 * MiB)); }},
        {"nested_empty_packs_4.8M_members", "packs.zip",
         [](const QString& p) { return writeBytes(p, nestedEmptyPacks(24, 20, 10'000)); }},
        {"xmp_200MB_of_elements", "elements.xmp",
         [](const QString& p) { return writeFile(p, "<x>", "<a/>", "</x>", 200'000'000); }},
        {"xmp_15MB_of_elements", "elements15.xmp",
         [](const QString& p) { return writeFile(p, "<x>", "<a/>", "</x>", 15'000'000); }},
        {"lua_200MB_of_tables", "tables.lrtemplate",
         [](const QString& p) { return writeFile(p, luaHead, "{},", " } } }", 200'000'000); }},
        {"lua_15MB_of_tables", "tables15.lrtemplate",
         [](const QString& p) { return writeFile(p, luaHead, "{},", " } } }", 15'000'000); }},
        {"json_200MB_of_tables", "tables.json",
         [](const QString& p) { return writeFile(p, ownHead, "{},", "{}]}", 200'000'000); }},
    };
    return all;
}

// In the child: makes the file, imports it as the app does, prints a line.
int runCase(const Case& c, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromUtf8(c.file));
    if (!dir.isValid() || !c.make(path)) {
        std::printf("%-34s could not write the file\n", c.name);
        return 1;
    }
    const qint64 fileBytes = QFile(path).size();

    QElapsedTimer clock, sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(5);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    clock.start();
    sinceTick.start();
    ticks.start();
    PresetImportJob job({path});
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(120'000);
    while (!job.isEnded() && limit.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = clock.nsecsElapsed() / 1e9;
    ticks.stop();
    if (!job.isEnded()) {
        std::printf("%-34s did not end within 120 s\n", c.name);
        return 1;
    }
    const PresetImport import = job.takeResult();
    std::printf("%-34s file %8.1f MB  %7.3f s  %zu presets, %lld listed  longest UI gap %6.1f ms", c.name,
                fileBytes / 1e6, seconds, import.presets.size(), static_cast<long long>(import.skipped.size() + qsizetype(import.refused.size())),
                longestGap / 1e6);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    int failures = 0;
    for (const Case& c : cases()) {
        if (only && std::strcmp(only, c.name) != 0) continue;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) _exit(runCase(c, 1, argv));
        int status = 0;
        rusage usage{};
        if (child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // ru_maxrss is in kilobytes: the child's own peak, the file's
        // making included (which streams, holding at most a few megabytes
        // beyond the zips the bundle cases build in memory).
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::printf("  peak resident %6.1f MB  cpu %6.2f s%s\n", usage.ru_maxrss / 1024.0, cpu, ok ? "" : "  FAILED");
        failures += ok ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
