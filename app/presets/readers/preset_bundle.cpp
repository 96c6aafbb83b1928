#include "presets/readers/preset_bundle.h"

#include "presets/readers/preset_limits.h"
#include "presets/readers/preset_text.h"

#include <QHash>

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <locale.h>
#include <memory>
#include <type_traits>

namespace {

// libarchive is loaded at the first bundle read rather than with the
// program: with the four libraries it needs it cost every start some 3.4 M
// instructions before main (symbols looked up, pages mapped), for what few
// starts use. Loaded once, kept for the rest of the run.
struct ArchiveLibrary {
    decltype(&::archive_read_new) readNew = nullptr;
    decltype(&::archive_read_free) readFree = nullptr;
    decltype(&::archive_read_support_format_zip_seekable) supportZipSeekable = nullptr;
    decltype(&::archive_read_open_memory) openMemory = nullptr;
    decltype(&::archive_read_next_header) nextHeader = nullptr;
    decltype(&::archive_read_data) readData = nullptr;
    decltype(&::archive_error_string) errorString = nullptr;
    decltype(&::archive_entry_pathname_utf8) pathnameUtf8 = nullptr;
    decltype(&::archive_entry_pathname) pathname = nullptr;
    decltype(&::archive_entry_filetype) filetype = nullptr;
    decltype(&::archive_entry_size_is_set) sizeIsSet = nullptr;
    decltype(&::archive_entry_size) size = nullptr;
    bool complete = false;
};

// Throws PresetFormatError when the library or one of its functions is missing.
const ArchiveLibrary& archiveLibrary() {
    static const ArchiveLibrary library = [] {
        ArchiveLibrary l;
        void* handle = dlopen(KIRAVO_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return l;
        auto find = [handle](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            return function != nullptr;
        };
        l.complete = find(l.readNew, "archive_read_new") && find(l.readFree, "archive_read_free") &&
                     find(l.supportZipSeekable, "archive_read_support_format_zip_seekable") &&
                     find(l.openMemory, "archive_read_open_memory") &&
                     find(l.nextHeader, "archive_read_next_header") && find(l.readData, "archive_read_data") &&
                     find(l.errorString, "archive_error_string") &&
                     find(l.pathnameUtf8, "archive_entry_pathname_utf8") &&
                     find(l.pathname, "archive_entry_pathname") && find(l.filetype, "archive_entry_filetype") &&
                     find(l.sizeIsSet, "archive_entry_size_is_set") && find(l.size, "archive_entry_size");
        return l;
    }();
    if (!library.complete)
        throw PresetFormatError("Zip archives cannot be read: " KIRAVO_LIBARCHIVE_SONAME " is missing or incomplete");
    return library;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archiveLibrary().readFree(a); }
};

uint32_t le(const char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// The member count from the end-of-central-directory record, read before
// libarchive loads the whole central directory into memory. Zip64 archives
// keep the real count in their own record; 0xFFFF sends us there. Nothing
// when no such record is found (libarchive then decides).
std::optional<uint64_t> memberCount(const QByteArray& zip) {
    const char* data = zip.constData();
    const qsizetype n = zip.size();
    const qsizetype stop = std::max<qsizetype>(0, n - 22 - 0xFFFF);
    for (qsizetype at = n - 22; at >= stop; --at) {
        if (le(data + at, 4) != 0x06054b50) continue;
        uint64_t count = le(data + at + 10, 2);
        if (count == 0xFFFF && at >= 20 && le(data + at - 20, 4) == 0x07064b50) {
            uint64_t record = le(data + at - 12, 4) | (uint64_t(le(data + at - 8, 4)) << 32);
            if (record + 56 <= uint64_t(n) && le(data + record, 4) == 0x06064b50)
                count = le(data + record + 32, 4) | (uint64_t(le(data + record + 36, 4)) << 32);
        }
        return count;
    }
    return std::nullopt;
}

// libarchive converts flagged UTF-8 names into the character set of the
// thread's locale and drops those it cannot convert: under LANG=C every
// name with an accent. The read runs under a UTF-8 locale of its own; where
// the system has none, under the one in force.
class Utf8Locale {
public:
    Utf8Locale() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8) previous_ = uselocale(utf8);
    }
    ~Utf8Locale() {
        if (previous_) uselocale(previous_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t previous_ = nullptr;
};

// Windows-1252 for the bytes 0x80 to 0x9F (the rest is Latin-1); the five
// bytes it leaves undefined become U+FFFD.
QString fromWindows1252(const char* bytes) {
    static constexpr char16_t high[32] = {
        u'\u20AC', u'\uFFFD', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
        u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\uFFFD', u'\u017D', u'\uFFFD',
        u'\uFFFD', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
        u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\uFFFD', u'\u017E', u'\u0178'};
    QString text;
    for (const char* p = bytes; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        text += b >= 0x80 && b < 0xA0 ? QChar(high[b - 0x80]) : QChar(char16_t(b));
    }
    return text;
}

// A name with the zip's UTF-8 flag, or one that is valid UTF-8 without it
// (as macOS writes them), is UTF-8. Any other name is in the writer's code
// page; the zip format says CP437, but Windows tools write the ANSI code
// page, in western Europe Windows-1252, so that is how it is read.
QString memberPath(archive_entry* entry) {
    const ArchiveLibrary& zip = archiveLibrary();
    if (const char* utf8 = zip.pathnameUtf8(entry)) return QString::fromUtf8(utf8);
    const char* raw = zip.pathname(entry);
    return raw ? fromWindows1252(raw) : QString();
}

bool leftOut(const QString& path, archive_entry* entry) {
    if (archiveLibrary().filetype(entry) != AE_IFREG || path.isEmpty() || path.endsWith(u'/')) return true;
    if (path.startsWith(u"__MACOSX/")) return true;
    return QStringView(path).mid(path.lastIndexOf(u'/') + 1).startsWith(u"._");
}

void throwIfCancelled(const BundleBudget& budget) {
    if (budget.cancelled && budget.cancelled->load(std::memory_order_relaxed))
        throw PresetFormatError("The import was cancelled");
}

// The member's content, counted while it is read; none when it is larger
// than the member limit (`tooLarge` set) or cannot be decompressed.
std::optional<QByteArray> readMember(archive* a, archive_entry* entry, BundleBudget& budget, bool& tooLarge) {
    const ArchiveLibrary& zip = archiveLibrary();
    tooLarge = true;
    if (zip.sizeIsSet(entry) && zip.size(entry) > PresetLimits::memberBytes) return std::nullopt;
    QByteArray data;
    if (zip.sizeIsSet(entry)) data.reserve(qsizetype(std::max<la_int64_t>(0, zip.size(entry))));
    char buffer[64 * 1024];
    for (;;) {
        la_ssize_t got = zip.readData(a, buffer, sizeof buffer);
        if (got == 0) {
            tooLarge = false;
            return data;
        }
        if (got < 0) {
            tooLarge = false;
            return std::nullopt;
        }
        if (data.size() + got > PresetLimits::memberBytes) return std::nullopt;
        if (got > budget.bytesLeft)
            throw PresetLimitError(PresetLimits::Limit::archiveBytes, "The archive decompresses to more than the limit");
        throwIfCancelled(budget);
        budget.bytesLeft -= got;
        data.append(buffer, got);
    }
}

}  // namespace

namespace PresetBundle {

std::vector<BundleMember> read(const QByteArray& zip, BundleBudget& budget) {
    throwIfCancelled(budget);
    const std::optional<uint64_t> count = memberCount(zip);
    if (count > uint64_t(std::max<int64_t>(0, budget.membersLeft))) {
        // The picked file holds more members than it may: nothing more of
        // it is read, so packs beside this one are not decompressed only to
        // be refused in turn.
        budget.membersLeft = 0;
        throw PresetLimitError(PresetLimits::Limit::archiveMembers, "Too many members in the archive");
    }
    // libarchive refuses a zip of nothing but its end record; it holds nothing.
    if (count == 0u) return {};
    const ArchiveLibrary& lib = archiveLibrary();
    const Utf8Locale utf8;
    std::unique_ptr<archive, ArchiveCloser> a(lib.readNew());
    if (!a) throw PresetFormatError("Out of memory");
    lib.supportZipSeekable(a.get());
    // No "hdrcharset": with one, libarchive drops every name that is not in
    // that character set. Without, names lacking the UTF-8 flag come as the
    // bytes stored, and memberPath decides how to read them.
    if (lib.openMemory(a.get(), zip.constData(), size_t(zip.size())) != ARCHIVE_OK)
        throw PresetFormatError("Not a zip archive");

    std::vector<BundleMember> members;
    QHash<QString, size_t> index;
    for (;;) {
        archive_entry* entry = nullptr;
        int status = lib.nextHeader(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            const char* why = lib.errorString(a.get());
            throw PresetFormatError(std::string("Not a readable zip archive: ") + (why ? why : "unknown error"));
        }
        // The end record may understate the count; the headers are counted.
        if (--budget.membersLeft < 0)
            throw PresetLimitError(PresetLimits::Limit::archiveMembers, "Too many members in the archive");
        throwIfCancelled(budget);
        QString path = memberPath(entry);
        if (leftOut(path, entry)) continue;
        bool tooLarge = false;
        std::optional<QByteArray> bytes = readMember(a.get(), entry, budget, tooLarge);
        auto found = index.constFind(path);
        if (found != index.cend()) {
            members[*found].bytes = std::move(bytes);
            members[*found].tooLarge = tooLarge;
        } else {
            index.insert(path, members.size());
            members.push_back({std::move(path), std::move(bytes), tooLarge});
        }
    }
    return members;
}

}  // namespace PresetBundle
