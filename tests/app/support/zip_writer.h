// Archives made in memory for the preset tests: zips of named members, the
// same members as tar or 7z (a renamed archive of another kind), members of
// a given size streamed without holding them, and zips whose names are raw
// bytes in another code page.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kiravo::testing {

struct ZipMember {
    QString path;
    QByteArray bytes;
};

class ArchiveWriter {
public:
    enum class Format { zip, tar, sevenZip };

    // Zips are deflated at `level` (1 is quick; 9 packs runs of zeros best).
    explicit ArchiveWriter(Format format = Format::zip, int level = 1) : a_(archive_write_new()) {
        if (format == Format::zip) {
            archive_write_set_format_zip(a_);
            archive_write_set_options(a_, ("zip:compression-level=" + std::to_string(level)).c_str());
        } else if (format == Format::tar) {
            archive_write_set_format_pax_restricted(a_);
        } else {
            archive_write_set_format_7zip(a_);
        }
        archive_write_set_bytes_in_last_block(a_, 1);  // no padding after the archive
        archive_write_open(a_, this, nullptr, &ArchiveWriter::write, nullptr);
    }
    ~ArchiveWriter() { archive_write_free(a_); }

    ArchiveWriter& add(const QString& path, const QByteArray& bytes) {
        stream(path, bytes.size(), [&](auto sink) { sink(bytes.constData(), bytes.size()); });
        return *this;
    }
    ArchiveWriter& folder(const QString& path) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname_utf8(e, path.toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        archive_write_header(a_, e);
        archive_entry_free(e);
        return *this;
    }
    // A member whose content `fill` hands over in pieces through the sink.
    ArchiveWriter& stream(const QString& path, int64_t size,
                          const std::function<void(std::function<void(const char*, size_t)>)>& fill) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname_utf8(e, path.toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, size);
        if (archive_write_header(a_, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a_));
        fill([this](const char* data, size_t n) { archive_write_data(a_, data, n); });
        archive_entry_free(e);
        return *this;
    }
    ArchiveWriter& zeros(const QString& path, int64_t size) {
        static const std::vector<char> block(1 << 20, 0);
        return stream(path, size, [&](auto sink) {
            for (int64_t left = size; left > 0; left -= int64_t(block.size()))
                sink(block.data(), size_t(std::min<int64_t>(left, int64_t(block.size()))));
        });
    }
    QByteArray finish() {
        archive_write_close(a_);
        return bytes_;
    }

private:
    static la_ssize_t write(archive*, void* self, const void* data, size_t n) {
        static_cast<ArchiveWriter*>(self)->bytes_.append(static_cast<const char*>(data), qsizetype(n));
        return la_ssize_t(n);
    }

    archive* a_;
    QByteArray bytes_;
};

inline QByteArray makeZip(const std::vector<ZipMember>& members,
                          ArchiveWriter::Format format = ArchiveWriter::Format::zip) {
    ArchiveWriter writer(format);
    for (const auto& m : members) writer.add(m.path, m.bytes);
    return writer.finish();
}

// A member whose name is stored as the bytes given, as old and Windows
// tools write them (in their code page, without the UTF-8 flag).
struct RawZipMember {
    QByteArray name;
    QByteArray bytes;
    bool utf8Flag = false;
};

// A zip of stored (uncompressed) members written byte by byte: libarchive's
// writer converts names from the locale and sets the UTF-8 flag itself.
inline QByteArray makeRawZip(const std::vector<RawZipMember>& members) {
    auto crc32 = [](const QByteArray& data) {
        uint32_t c = 0xFFFFFFFFu;
        for (char byte : data) {
            c ^= static_cast<unsigned char>(byte);
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return ~c;
    };
    auto u16 = [](QByteArray& out, uint32_t v) { out.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
    auto u32 = [&](QByteArray& out, uint32_t v) { u16(out, v & 0xFFFF), u16(out, v >> 16); };
    QByteArray zip;
    QByteArray directory;
    for (const RawZipMember& m : members) {
        const auto offset = uint32_t(zip.size());
        const uint32_t crc = crc32(m.bytes);
        const uint32_t flags = m.utf8Flag ? 0x800 : 0;  // bit 11: the name is UTF-8
        // Local header: version 2.0, flags, stored, no time, CRC, sizes, name.
        zip.append("PK\x03\x04", 4);
        u16(zip, 20), u16(zip, flags), u16(zip, 0), u16(zip, 0), u16(zip, 0);
        u32(zip, crc), u32(zip, uint32_t(m.bytes.size())), u32(zip, uint32_t(m.bytes.size()));
        u16(zip, uint32_t(m.name.size())), u16(zip, 0);
        zip.append(m.name).append(m.bytes);
        // Its central directory record.
        directory.append("PK\x01\x02", 4);
        u16(directory, 20), u16(directory, 20), u16(directory, flags), u16(directory, 0), u16(directory, 0),
            u16(directory, 0);
        u32(directory, crc), u32(directory, uint32_t(m.bytes.size())), u32(directory, uint32_t(m.bytes.size()));
        u16(directory, uint32_t(m.name.size())), u16(directory, 0), u16(directory, 0), u16(directory, 0),
            u16(directory, 0);
        u32(directory, 0), u32(directory, offset);
        directory.append(m.name);
    }
    const auto directoryAt = uint32_t(zip.size());
    zip.append(directory);
    zip.append("PK\x05\x06", 4);
    u16(zip, 0), u16(zip, 0), u16(zip, uint32_t(members.size())), u16(zip, uint32_t(members.size()));
    u32(zip, uint32_t(directory.size())), u32(zip, directoryAt), u16(zip, 0);
    return zip;
}

}  // namespace kiravo::testing
