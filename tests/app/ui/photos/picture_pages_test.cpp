// A cache's picture in pages of its own: the same pixels and format as the
// picture it copies, its pages mapped (and counted) while any copy lives and
// handed back when the last one goes; a copy written to leaves the others as they
// were; pixels copied on one thread are taken on another, once, and pages
// never taken are handed back too; a picture with a colour table is kept as
// it is.
#include "ui/photos/picture_pages.h"

#include "base/work_control.h"

#include <QColorSpace>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace {

QImage pattern(QImage::Format format, QSize size) {
    QImage rgb(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            rgb.setPixel(x, y, qRgba((x * 7 + y) % 256, (y * 5 + x * 3) % 256, (x * y) % 256, 128 + (x + y) % 128));
    return rgb.convertToFormat(format);
}

// Whether the page holding `address` is mapped (msync fails with ENOMEM on
// one that is not).
bool mapped(const void* address) {
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(std::uintptr_t(address) / page * page);
    return ::msync(start, page, MS_ASYNC) == 0 || errno != ENOMEM;
}

// Releases let go on this (the UI) thread run in order on one worker: one
// queued after them runs once they are done.
void waitForReleases() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    releaseOffUiThread([done] { done->set_value(); });
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the releases never ended";
}

struct Case {
    const char* name;
    QImage::Format format;
    QSize size;
};

class InOwnPages : public ::testing::TestWithParam<Case> {};

TEST_P(InOwnPages, HoldsTheSamePictureUntilItsLastCopyGoes) {
    QImage picture = pattern(GetParam().format, GetParam().size);
    picture.setDevicePixelRatio(2);
    picture.setColorSpace(QColorSpace::SRgb);
    const picture_pages::Held before = picture_pages::held();
    std::optional<QImage> kept = picture_pages::inOwnPages(picture);
    EXPECT_EQ(picture_pages::held().pictures, before.pictures + 1);
    EXPECT_GE(picture_pages::held().bytes, before.bytes + kept->sizeInBytes());
    ASSERT_NE(kept->constBits(), picture.constBits()) << "not copied";
    EXPECT_EQ(*kept, picture);
    EXPECT_EQ(kept->format(), picture.format());
    EXPECT_EQ(kept->bytesPerLine(), picture.bytesPerLine());
    EXPECT_EQ(kept->devicePixelRatio(), 2);
    EXPECT_EQ(kept->colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_GE(picture_pages::bytesOf(*kept), kept->sizeInBytes());

    const uchar* pixels = kept->constBits();
    std::optional<QImage> copy = *kept;
    kept.reset();
    ASSERT_TRUE(mapped(pixels)) << "unmapped while a copy lives";
    EXPECT_EQ(*copy, picture);

    // Written to, a copy is a picture of its own.
    QImage written = *copy;
    written.setPixel(0, 0, qRgb(1, 2, 3));
    EXPECT_EQ(*copy, picture);

    copy.reset();
    // Gone on the UI thread, unmapped by a worker.
    waitForReleases();
    EXPECT_FALSE(mapped(pixels)) << "its pages were not handed back";
    EXPECT_EQ(picture_pages::held().pictures, before.pictures);
    EXPECT_EQ(picture_pages::held().bytes, before.bytes);
}

INSTANTIATE_TEST_SUITE_P(Formats, InOwnPages,
                         ::testing::Values(Case{"Rgb32", QImage::Format_RGB32, {225, 150}},
                                           Case{"Argb32Premultiplied", QImage::Format_ARGB32_Premultiplied, {110, 110}},
                                           Case{"ExactPages", QImage::Format_RGB32, {1024, 4}},
                                           Case{"Grayscale8", QImage::Format_Grayscale8, {33, 17}},
                                           Case{"OnePixel", QImage::Format_RGB32, {1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PicturePages, MadeOnOneThreadTakenOnAnother) {
    const QImage picture = pattern(QImage::Format_RGB32, {225, 150});
    const picture_pages::Held before = picture_pages::held();
    picture_pages::Pages pages;
    std::thread([&] { pages = picture_pages::Pages(picture); }).join();
    picture_pages::Pages moved = std::move(pages);
    EXPECT_TRUE(pages.take().isNull()) << "moved from, yet holds pages";
    QImage taken = moved.take();
    EXPECT_EQ(taken, picture);
    EXPECT_TRUE(moved.take().isNull()) << "taken twice";
    taken = QImage();
    waitForReleases();
    EXPECT_EQ(picture_pages::held().pictures, before.pictures);
}

TEST(PicturePages, NeverTakenAreHandedBack) {
    const picture_pages::Held before = picture_pages::held();
    {
        picture_pages::Pages pages(pattern(QImage::Format_RGB32, {64, 64}));
        EXPECT_EQ(picture_pages::held().pictures, before.pictures + 1);
        pages = picture_pages::Pages(pattern(QImage::Format_RGB32, {32, 32}));
        EXPECT_EQ(picture_pages::held().pictures, before.pictures + 1) << "the pages replaced were kept";
    }
    EXPECT_EQ(picture_pages::held().pictures, before.pictures);
    EXPECT_EQ(picture_pages::held().bytes, before.bytes);
}

TEST(InOwnPagesKeepsAsItIs, APictureWithAColourTableOrNone) {
    const QImage indexed = pattern(QImage::Format_Indexed8, {40, 30});
    ASSERT_GT(indexed.colorCount(), 0);
    const QImage kept = picture_pages::inOwnPages(indexed);
    EXPECT_EQ(kept.constBits(), indexed.constBits());
    EXPECT_TRUE(picture_pages::inOwnPages(QImage()).isNull());
    EXPECT_EQ(picture_pages::bytesOf(QImage()), 0);
}

}  // namespace
