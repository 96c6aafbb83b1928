// Camera-size JPEGs for the benchmarks that need them (the gallery's scroll,
// a batch of files landing in a shoot folder): 6000 x 4000 as a
// 24-megapixel body writes them, about 8 MB each, made once into a cache
// folder under the system's temporary folder (never the build tree) and
// kept there for later runs; or every .jpg of a folder the user gives.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace kiravo::bench {

// Camera-size photos: 6000 x 4000 as a 24-megapixel body writes them.
inline constexpr int kCameraWidth = 6000;
inline constexpr int kCameraHeight = 4000;
inline constexpr int kCameraDistinct = 200;

// An APP1 segment with only an EXIF orientation (6: turn a quarter
// clockwise to show it upright), as a camera held on its side writes it.
inline QByteArray exifOrientation(quint16 orientation) {
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto u16 = [&](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { u16(quint16(v & 0xffff)), u16(quint16(v >> 16)); };
    u16(1);       // one entry
    u16(0x0112);  // Orientation
    u16(3);       // SHORT
    u32(1);
    u16(orientation);
    u16(0);
    u32(0);  // no next IFD
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    const int length = int(body.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xff));
    return segment + body;
}

// One camera-size JPEG: light falling across a scene of soft shapes, fine
// texture everywhere and sensor noise, at quality 92 with 4:2:0 chroma as
// cameras' fine JPEGs come; about 8 to 9 MB.
inline QByteArray cameraJpeg(int index) {
    std::vector<unsigned char> rgb(size_t(kCameraWidth) * kCameraHeight * 3);
    std::mt19937 random(quint32(index) * 7919u + 17u);
    std::uniform_real_distribution<float> unit(0, 1);
    struct Disc {
        float x, y, r, cr, cg, cb;
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 24; ++i)
        discs.push_back({unit(random) * kCameraWidth, unit(random) * kCameraHeight, 150 + unit(random) * 900,
                         unit(random), unit(random), unit(random)});
    const float tint = 0.8f + 0.4f * unit(random);
    quint32 noise = quint32(index) * 2654435761u + 1u;
    for (int y = 0; y < kCameraHeight; ++y) {
        unsigned char* row = rgb.data() + size_t(y) * kCameraWidth * 3;
        const float fy = float(y) / kCameraHeight;
        for (int x = 0; x < kCameraWidth; ++x) {
            const float fx = float(x) / kCameraWidth;
            float r = 0.25f + 0.5f * fx * tint, g = 0.3f + 0.4f * fy, b = 0.55f - 0.3f * fx;
            // The discs are found by a coarse test first: most pixels miss.
            for (const Disc& d : discs) {
                const float dx = float(x) - d.x, dy = float(y) - d.y;
                if (std::abs(dx) > d.r || std::abs(dy) > d.r || dx * dx + dy * dy > d.r * d.r) continue;
                r = 0.5f * r + 0.5f * d.cr, g = 0.5f * g + 0.5f * d.cg, b = 0.5f * b + 0.5f * d.cb;
            }
            // Fabric, leaves, hair: detail at a few pixels' pitch.
            const float texture = 0.06f * std::sin(float(x) * 0.9f + std::sin(float(y) * 0.05f) * 6.0f) *
                                  std::cos(float(y) * 0.7f + float(x) * 0.013f);
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            const float grain = (float(noise & 0xff) - 127.5f) / 255.0f * 0.09f;
            const float add = texture + grain;
            row[3 * x] = uchar(std::clamp((r + add) * 255.0f, 0.0f, 255.0f));
            row[3 * x + 1] = uchar(std::clamp((g + add) * 255.0f, 0.0f, 255.0f));
            row[3 * x + 2] = uchar(std::clamp((b + add) * 255.0f, 0.0f, 255.0f));
        }
    }
    tjhandle handle = tjInitCompress();
    if (!handle) return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, rgb.data(), kCameraWidth, 0, kCameraHeight, TJPF_RGB, &out, &size, TJSAMP_420, 92,
                               0);
    QByteArray jpeg;
    if (rc == 0) {
        jpeg = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
        // Every eighth is held upright: its EXIF says so.
        if (index % 8 == 7) jpeg.insert(2, exifOrientation(6));
    }
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// The camera-size photos made once into `folder` (written whole, then
// renamed into place, so a run broken off leaves none half written), each
// made on a thread of its own up to the cores there are. Their paths, none
// when one could not be made.
inline QStringList cameraPhotos(const QString& folder) {
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < kCameraDistinct; ++i)
        paths.append(folder + QStringLiteral("/CAM_%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')));
    QStringList missing;
    for (const QString& p : paths)
        if (!QFile::exists(p)) missing.append(p);
    if (missing.isEmpty()) return paths;
    std::printf("making %lld camera-size JPEGs in %s (once)\n", static_cast<long long>(missing.size()),
                qPrintable(folder));
    std::fflush(stdout);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < std::max(1, QThread::idealThreadCount()); ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < missing.size(); i = next++) {
                const QString& p = missing[i];
                const QByteArray jpeg = cameraJpeg(int(paths.indexOf(p)));
                QSaveFile file(p);
                if (jpeg.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() ||
                    !file.commit())
                    failed = true;
            }
        });
    for (auto& t : threads) t.join();
    return failed ? QStringList() : paths;
}

// Every .jpg of a folder the user gave, in name order.
inline QStringList folderPhotos(const QString& folder) {
    QStringList paths;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.JPG"),
                                              QStringLiteral("*.jpeg"), QStringLiteral("*.JPEG")},
                                             QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}

// Where the camera-size photos are made once and kept between runs:
// KIRAVO_BENCH_CACHE when set, else a folder under the temporary folder.
inline QString cameraPhotoFolder() {
    const QString given = qEnvironmentVariable("KIRAVO_BENCH_CACHE");
    const QString base = given.isEmpty() ? QDir::tempPath() + QStringLiteral("/kiravo-bench-cache") : given;
    return base + QStringLiteral("/camera-%1x%2").arg(kCameraWidth).arg(kCameraHeight);
}

}  // namespace kiravo::bench
