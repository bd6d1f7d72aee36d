#include "services/pictures/picimage.h"

#include "inkstave/utils.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using qs::PicImage;

namespace {

PicImage solid(int w, int h, PicImage::Mode mode, std::vector<std::uint8_t> px)
{
    PicImage img;
    img.width = w, img.height = h, img.mode = mode;
    for (int i = 0; i < w * h; ++i)
        img.px.insert(img.px.end(), px.begin(), px.end());
    return img;
}

} // namespace

TEST(PicImage, BlackGenerationOfOnePixel)
{
    struct Row {
        std::uint8_t c, m, y, k, C, M, Y, K;
    };
    for (const Row& r : {Row{200, 150, 100, 0, 100, 50, 0, 100}, Row{200, 200, 200, 100, 45, 45, 45, 255},
                         Row{0, 10, 20, 255, 0, 10, 20, 255}}) {
        std::uint8_t c = r.c, m = r.m, y = r.y, k = r.k;
        qs::_cmytocmyk(c, m, y, k);
        EXPECT_EQ((std::array<int, 4>{c, m, y, k}), (std::array<int, 4>{r.C, r.M, r.Y, r.K}));
    }
    // RGB goes to CMYK as the plain complement; black comes from the step.
    const PicImage cmyk = qs::cmytocmyk(solid(1, 1, PicImage::Mode::RGB, {55, 105, 155}));
    EXPECT_EQ(cmyk.px, (std::vector<std::uint8_t>{100, 50, 0, 100}));
}

TEST(PicImage, NarrowPictureIsPaddedWithWhiteAndLosesItsAlpha)
{
    // A tall picture for a column of ratio 0.6: 0.6 x its height, centred.
    PicImage img = solid(2, 10, PicImage::Mode::RGBA, {0, 0, 0, 255});
    *img.at(0, 0) = 0, img.at(0, 0)[3] = 0; // one transparent pixel
    const PicImage out = qs::padOnWhite(img, 6);
    ASSERT_EQ(out.width, 6);
    EXPECT_EQ(out.mode, PicImage::Mode::RGB);
    EXPECT_EQ(out.at(0, 5)[0], 255);
    EXPECT_EQ(out.at(2, 0)[0], 255); // transparent: white
    EXPECT_EQ(out.at(2, 5)[0], 0);
    EXPECT_EQ(out.at(3, 5)[0], 0);
    EXPECT_EQ(out.at(4, 5)[0], 255);
}

TEST(PicImage, DarkBorderIsCropped)
{
    PicImage img = solid(10, 8, PicImage::Mode::RGB, {5, 5, 5});
    for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 8; ++x)
            std::fill_n(img.at(x, y), 3, 200);
    const PicImage out = qs::cropBorder(img);
    EXPECT_EQ(out.width, 5); // columns 3 to 7, the last one kept
    EXPECT_EQ(out.height, 4);
    EXPECT_EQ(out.at(0, 0)[0], 200);
    // A border black to the last bit is cropped too.
    PicImage black = solid(10, 8, PicImage::Mode::RGB, {0, 0, 0});
    for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 8; ++x)
            std::fill_n(black.at(x, y), 3, 200);
    EXPECT_EQ(qs::cropBorder(black).width, 5);
    EXPECT_EQ(qs::cropBorder(black).height, 4);
    // Nothing but black, or no border: unchanged.
    EXPECT_EQ(qs::cropBorder(solid(4, 4, PicImage::Mode::RGB, {0, 0, 0})).width, 4);
    EXPECT_EQ(qs::cropBorder(solid(4, 4, PicImage::Mode::RGB, {90, 90, 90})).width, 4);
}

TEST(PicImage, JpegWrittenAndReadBackWithItsSize)
{
    qs::testing::TempDir tmp;
    const auto rgb = solid(30, 20, PicImage::Mode::RGB, {250, 10, 10});
    qs::saveJpeg(rgb, tmp.path / "a.jpg");
    EXPECT_EQ(qs::pictureSize(tmp.path / "a.jpg"), (std::pair<int, int>{30, 20}));
    const PicImage back = qs::decodePicture(inkstave::readTextFile(tmp.path / "a.jpg"), "a.jpg");
    EXPECT_NEAR(back.at(5, 5)[0], 250, 8);
    qs::saveJpeg(qs::cmytocmyk(rgb), tmp.path / "c.jpg");
    const PicImage c = qs::decodePicture(inkstave::readTextFile(tmp.path / "c.jpg"), "c.jpg");
    EXPECT_NEAR(c.at(5, 5)[0], 250, 12); // read back as RGB: still red
    EXPECT_NEAR(c.at(5, 5)[1], 10, 12);
    // Not a picture: the reader's own error, naming it.
    tmp.write(tmp.path / "bad.png", "not a picture");
    EXPECT_FALSE(qs::pictureSize(tmp.path / "bad.png"));
    EXPECT_THROW(qs::decodePicture("not a picture", "bad.png"), qs::PicImageError);
}
