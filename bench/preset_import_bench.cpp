// Importing presets: every real test preset at once (about 456 files, XMP
// and lrtemplate), picked one by one and packed into one zip bundle. The
// "per_file" counter is the time for one file; the aim is under 1 ms.
#include "presets/preset_files.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Times PresetFiles::read on preset files that are already in memory, so disk access and zip
// building stay outside the measured loop. Each benchmark function keeps its input in
// function-local statics, because the library may call the function several times while it settles
// on an iteration count. All of them hand that input to one shared loop, which also sets the
// counters.
std::vector<PickedFile> testPresets(const QString& suffix = {}) {
    std::vector<PickedFile> files;
    QDirIterator it(QStringLiteral(KIRAVO_TESTDATA_DIR "/presets"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(u".xmp") && !path.endsWith(u".lrtemplate")) continue;
        if (!suffix.isEmpty() && !path.endsWith(suffix)) continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) files.push_back({QFileInfo(path).fileName(), f.readAll()});
    }
    return files;
}

// Returning n reports the whole block as taken; a smaller count would make libarchive offer the
// rest again.
la_ssize_t append(archive*, void* out, const void* data, size_t n) {
    static_cast<QByteArray*>(out)->append(static_cast<const char*>(data), qsizetype(n));
    return la_ssize_t(n);
}

QByteArray bundle(const std::vector<PickedFile>& files) {
    QByteArray zip;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Without this, libarchive pads the final block handed to a callback up to its full block
    // size, leaving extra bytes after the zip.
    archive_write_set_bytes_in_last_block(a, 1);
    archive_write_open(a, &zip, nullptr, append, nullptr);
    // Integer division turns this index into the folder number: files 0 to 9 go to "Looks 0", 10
    // to 19 to "Looks 1".
    int n = 0;
    for (const PickedFile& f : files) {
        archive_entry* e = archive_entry_new();
        // Folders of ten, so groups come from folders as in real packs.
        archive_entry_set_pathname_utf8(e, QStringLiteral("Looks %1/%2").arg(n++ / 10).arg(f.name).toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, f.bytes.size());
        archive_write_header(a, e);
        archive_write_data(a, f.bytes.constData(), size_t(f.bytes.size()));
        archive_entry_free(e);
    }
    // Closing writes the zip's central directory through append, so the bytes are complete only
    // after this call.
    archive_write_close(a);
    archive_write_free(a);
    return zip;
}

void run(benchmark::State& state, const std::vector<PickedFile>& picked, size_t fileCount) {
    // Tests the preset count, not picked, since a bundle of no presets is still one picked file.
    if (fileCount == 0) {
        state.SkipWithError("test presets not found");
        return;
    }
    size_t presets = 0;
    for (auto _ : state) {
        PresetImport import = PresetFiles::read(picked);
        presets = import.presets.size();
        benchmark::DoNotOptimize(import);
    }
    state.counters["files"] = double(fileCount);
    state.counters["presets"] = double(presets);
    // The rate is files times iterations over elapsed seconds, then inverted: 456 files read 10
    // times in 2.28 s give 2000 per second, so 0.0005 s a file.
    state.counters["per_file"] = benchmark::Counter(double(fileCount), benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
}

void BM_ImportAllPicked(benchmark::State& state) {
    static const std::vector<PickedFile> files = testPresets();
    run(state, files, files.size());
}

void BM_ImportAllAsOneBundle(benchmark::State& state) {
    static const std::vector<PickedFile> files = testPresets();
    static const std::vector<PickedFile> zip{{QStringLiteral("All_Presets.zip"), bundle(files)}};
    // Passes the number of presets packed, not 1 for the zip, so per_file compares with the
    // unpacked run.
    run(state, zip, files.size());
}

void BM_ImportXmp(benchmark::State& state) {
    static const std::vector<PickedFile> files = testPresets(QStringLiteral(".xmp"));
    run(state, files, files.size());
}

void BM_ImportLrTemplate(benchmark::State& state) {
    static const std::vector<PickedFile> files = testPresets(QStringLiteral(".lrtemplate"));
    run(state, files, files.size());
}

}  // namespace

// The unit applies to the time columns only; per_file stays in seconds.
BENCHMARK(BM_ImportAllPicked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportAllAsOneBundle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportXmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportLrTemplate)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
