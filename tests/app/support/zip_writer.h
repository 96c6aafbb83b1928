// Archives made in memory for the preset tests: zips of named members, the
// same members as tar or 7z (a renamed archive of another kind), and
// members of a given size streamed without holding them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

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

}  // namespace kiravo::testing
