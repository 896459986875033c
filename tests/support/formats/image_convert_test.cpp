/*
 * Exercises the image conversion layer end to end. Test pictures are built in memory as row-major
 * RGBA, encoded with EncodeImage, passed through ConvertImage and read back with DecodeImage; GIF
 * and TIFF output is read with small readers here that parse only the layout the encoder writes.
 * ConvertImage takes source bytes, a target format code, an output path and a result string, plus
 * optional flattening and pixel-cap arguments, and most failing cases check that the result string
 * keeps its earlier value. Damaged, truncated and oversized inputs go to both ConvertImage and
 * GdiImage, and GdiImage's load, replace and release cycle is checked last.
 */
#include "support/formats/image_convert.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <random>

#include "support/formats/gdi_image.h"
#include "support/text/gbk.h"
#include "tests/testing/temp_dir.h"

namespace lanling {
namespace {

// One pixel as four channel bytes in the order RgbaImage stores them; alpha 255 is opaque and 0
// fully transparent.
struct Rgba {
  std::uint8_t r, g, b, a;
};

// Calls paint once per pixel, row by row from the top, so pixels holds width * height * 4 bytes
// with pixel (x, y) at offset (y * width + x) * 4, the layout PixelAt reads.
RgbaImage Filled(std::uint32_t width, std::uint32_t height,
                 Rgba (*paint)(std::uint32_t x, std::uint32_t y)) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = paint(x, y);
      image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b, c.a});
    }
  }
  return image;
}

// Opaque red on the left half, fully transparent (black underneath) on the right.
RgbaImage HalfTransparent() {
  // The pixels the tests probe, at x = 2 and at x = 12 or 13, lie well inside each half rather
  // than at the edge at x = 8.
  return Filled(16, 8, [](std::uint32_t x, std::uint32_t) {
    return x < 8 ? Rgba{220, 20, 30, 255} : Rgba{0, 0, 0, 0};
  });
}

RgbaImage Opaque() {
  // Every pixel is opaque and no channel passes 255 (at most 228, 216 and 180 at x = 12, y = 6),
  // so the casts never wrap and lossless formats must give back these exact bytes.
  return Filled(13, 7, [](std::uint32_t x, std::uint32_t y) {
    return Rgba{static_cast<std::uint8_t>(x * 19), static_cast<std::uint8_t>(y * 36),
                static_cast<std::uint8_t>((x + y) * 10), 255};
  });
}

// On failure the EXPECT records it and an empty string comes back, so the caller runs on and fails
// at its own checks instead of throwing from value().
std::string Encoded(const RgbaImage& image, int code) {
  std::optional<std::string> bytes = EncodeImage(image, code);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

Rgba PixelAt(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  // std::size_t{y} widens before the multiply so the offset cannot overflow 32-bit arithmetic;
  // coordinates must lie inside the picture, as nothing checks them.
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void ExpectNear(Rgba actual, Rgba expected, int tolerance) {
  EXPECT_NEAR(actual.r, expected.r, tolerance);
  EXPECT_NEAR(actual.g, expected.g, tolerance);
  EXPECT_NEAR(actual.b, expected.b, tolerance);
  EXPECT_NEAR(actual.a, expected.a, tolerance);
}

TEST(ConvertImageTest, TransparentPngToJpegWithAndWithoutFlattening) {
  const std::string png = Encoded(HalfTransparent(), kImagePng);
  for (bool flatten : {false, true}) {
    SCOPED_TRACE(flatten);
    // Seeded with other text so the checks show ConvertImage replaces the result rather than
    // appending to it.
    std::string result = "old";
    ASSERT_TRUE(ConvertImage(png, kImageJpeg, "", result, flatten));
    // A JPEG stream starts with the start-of-image marker FF D8, followed by the FF of the next
    // marker.
    ASSERT_EQ(result.substr(0, 3), "\xFF\xD8\xFF");
    const std::optional<RgbaImage> jpeg = DecodeImage(result);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->width, 16u);
    EXPECT_EQ(jpeg->height, 8u);
    ExpectNear(PixelAt(*jpeg, 2, 4), {220, 20, 30, 255}, 24);
    // JPEG keeps no alpha: unflattened, the transparent half shows its stored colour, black, as
    // opaque; flattening composites it onto white first.
    const Rgba hidden = flatten ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
    ExpectNear(PixelAt(*jpeg, 13, 4), hidden, 12);
  }
}

TEST(ConvertImageTest, ConvertsInPlace) {
  std::string avatar = Encoded(Opaque(), kImagePng);
  // Source and result are the same string, so ConvertImage must be done reading the source before
  // it writes the result.
  ASSERT_TRUE(ConvertImage(avatar, kImageJpeg, "", avatar));
  ASSERT_EQ(avatar.substr(0, 3), "\xFF\xD8\xFF");
  const std::optional<RgbaImage> back = DecodeImage(avatar);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 13u);
}

TEST(ConvertImageTest, LosslessFormatsRoundTrip) {
  const RgbaImage opaque = Opaque();
  struct Case {
    int source_code;
    int target_code;
  };
  // Same-format pairs count too: PNG to PNG and BMP to BMP must also give back identical pixels.
  const Case cases[] = {{kImagePng, kImageBmp},
                        {kImageBmp, kImagePng},
                        {kImagePng, kImagePng},
                        {kImageBmp, kImageBmp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source_code) + " -> " + std::to_string(c.target_code));
    std::string result;
    ASSERT_TRUE(ConvertImage(Encoded(opaque, c.source_code), c.target_code, "", result));
    const std::optional<RgbaImage> back = DecodeImage(result);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, opaque.width);
    EXPECT_EQ(back->height, opaque.height);
    EXPECT_EQ(back->pixels, opaque.pixels);
  }

  // PNG keeps partial transparency; flattening blends it onto white.
  const RgbaImage glass = Filled(3, 2, [](std::uint32_t, std::uint32_t) {
    // Alpha 128 is about half coverage, enough to tell a kept alpha from a blended one.
    return Rgba{0, 0, 200, 128};
  });
  std::string result;
  ASSERT_TRUE(ConvertImage(Encoded(glass, kImagePng), kImagePng, "", result));
  EXPECT_EQ(DecodeImage(result)->pixels, glass.pixels);
  ASSERT_TRUE(ConvertImage(Encoded(glass, kImagePng), kImagePng, "", result, true));
  // Blending 0, 0, 200 at alpha 128 onto white: red and green become 255 * 127 / 255 = 127, blue
  // 200 * 128 / 255 + 127 ≈ 227, and alpha becomes 255.
  ExpectNear(PixelAt(*DecodeImage(result), 1, 1), {127, 127, 227, 255}, 1);
}

TEST(ConvertImageTest, JpegSourceDecodes) {
  std::string result;
  ASSERT_TRUE(ConvertImage(Encoded(Opaque(), kImageJpeg), kImageBmp, "", result));
  const std::optional<RgbaImage> back = DecodeImage(result);
  ASSERT_TRUE(back.has_value());
  ExpectNear(PixelAt(*back, 6, 3), PixelAt(Opaque(), 6, 3), 24);
}

// A 4x4 CMYK JPEG in the inverted form that Adobe software writes.
std::string AdobeCmykJpeg(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
  // jpeg_mem_dest allocates the output with malloc and sets size when compression finishes, so the
  // bytes are copied into a string and the buffer freed after jpeg_destroy_compress.
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 4;
  info.image_height = 4;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  // jpeg_set_defaults must come after in_color_space, since it picks the stored colour space from
  // it and, for CMYK, turns on the Adobe marker.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::uint8_t row[16];
  for (int x = 0; x < 4; ++x) {
    // Each channel is stored as 255 minus its value, so a decoder must invert it back; all four
    // columns share one colour.
    row[4 * x] = static_cast<std::uint8_t>(255 - c);
    row[4 * x + 1] = static_cast<std::uint8_t>(255 - m);
    row[4 * x + 2] = static_cast<std::uint8_t>(255 - y);
    row[4 * x + 3] = static_cast<std::uint8_t>(255 - k);
  }
  JSAMPROW rows[] = {row};
  // The one row is written four times, giving a uniform 4 by 4 picture.
  for (int i = 0; i < 4; ++i) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  free(buffer);
  return out;
}

TEST(ConvertImageTest, CmykJpegBecomesRgb) {
  // No cyan or black with full magenta and yellow must read as pure red.
  const std::optional<RgbaImage> red = DecodeImage(AdobeCmykJpeg(0, 255, 255, 0));
  ASSERT_TRUE(red.has_value());
  ExpectNear(PixelAt(*red, 1, 1), {255, 0, 0, 255}, 8);
  // Only black at 128 leaves 255 - 128 = 127 in every RGB channel.
  const std::optional<RgbaImage> grey = DecodeImage(AdobeCmykJpeg(0, 0, 0, 128));
  ASSERT_TRUE(grey.has_value());
  ExpectNear(PixelAt(*grey, 2, 3), {127, 127, 127, 255}, 8);
}

// Reads back the single-frame GIFs we write: each pixel's colour, transparent ones as alpha 0.
std::optional<RgbaImage> ReadOwnGif(const std::string& gif) {
  // std::string::at throws on an index past the end, so a GIF shorter than this reader expects
  // fails the test with an exception rather than reading stray memory.
  const auto byte = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(gif.at(at)));
  };
  if (gif.substr(0, 6) != "GIF89a") return std::nullopt;
  RgbaImage image;
  // Logical screen width and height, little-endian 16-bit values right after the six-byte
  // signature.
  image.width = byte(6) | byte(7) << 8;
  image.height = byte(8) | byte(9) << 8;
  const std::size_t palette_at = 13;
  // The global colour table starts at byte 13, and the reader takes it to hold 256 three-byte
  // entries, so the next block starts 768 bytes later.
  std::size_t at = palette_at + 256 * 3;
  int transparent = -1;
  // An optional graphic control extension: bit 0 of its packed byte says whether the byte three
  // further on is a transparent palette index; the block spans 8 bytes.
  if (byte(at) == 0x21 && byte(at + 1) == 0xF9) {
    if (byte(at + 3) & 1) transparent = static_cast<int>(byte(at + 6));
    at += 8;
  }
  // The image descriptor must follow; its 10 bytes of position, size and flags are skipped unread.
  if (byte(at) != 0x2C) return std::nullopt;
  at += 10;
  const unsigned min_size = byte(at++);
  std::string data;
  // Joins the data sub-blocks, each a length byte and that many bytes, until a zero-length block;
  // the GIF trailer byte must come straight after.
  for (std::size_t size = byte(at++); size != 0; size = byte(at++)) {
    data += gif.substr(at, size);
    at += size;
  }
  if (byte(at) != 0x3B) return std::nullopt;

  // Codes below clear are single palette indices, clear resets the table and clear + 1 ends the
  // stream; with a minimum size of 8, clear is 256, end 257, and new entries start at 258.
  const unsigned clear = 1u << min_size;
  std::vector<std::vector<std::uint8_t>> table;
  unsigned width = min_size + 1;
  std::size_t bit = 0;
  std::vector<std::uint8_t> indices;
  std::vector<std::uint8_t> previous;
  // Restores the initial clear + 2 entries and min_size + 1 code width, and forgets the previous
  // string so the next code adds no entry.
  const auto reset = [&] {
    table.assign(clear + 2, {});
    for (unsigned i = 0; i < clear; ++i) table[i] = {static_cast<std::uint8_t>(i)};
    width = min_size + 1;
    previous.clear();
  };
  reset();
  // Reads whole codes only; fewer leftover bits than one code width end the loop.
  while (bit + width <= data.size() * 8) {
    unsigned code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) {
      // GIF packs codes least significant bit first, filling each byte from its low bit.
      code |= ((static_cast<unsigned char>(data[bit / 8]) >> (bit % 8)) & 1u) << i;
    }
    if (code == clear) {
      reset();
      continue;
    }
    if (code == clear + 1) break;
    std::vector<std::uint8_t> entry;
    if (code < table.size()) {
      entry = table[code];
    } else if (code == table.size() && !previous.empty()) {
      entry = previous;
      entry.push_back(previous.front());
    } else {
      return std::nullopt;
    }
    indices.insert(indices.end(), entry.begin(), entry.end());
    // Each code after the first defines the previous string plus the current string's first index;
    // growth stops at 4096 entries, the 12-bit limit.
    if (!previous.empty() && table.size() < 4096) {
      previous.push_back(entry.front());
      table.push_back(previous);
      // Width grows once the next code would not fit: at width 9, the table reaching 512 entries
      // switches to 10-bit codes, never beyond 12.
      if (table.size() == (1u << width) && width < 12) ++width;
    }
    previous = entry;
  }
  // The decoded indices must cover the picture exactly, one per pixel.
  if (indices.size() != std::size_t{image.width} * image.height) return std::nullopt;
  for (const std::uint8_t index : indices) {
    const std::size_t color = palette_at + 3u * index;
    image.pixels.insert(
        image.pixels.end(),
        {static_cast<std::uint8_t>(byte(color)), static_cast<std::uint8_t>(byte(color + 1)),
         static_cast<std::uint8_t>(byte(color + 2)),
         static_cast<std::uint8_t>(index == transparent ? 0 : 255)});
  }
  return image;
}

TEST(ConvertImageTest, GifHoldsCubeColoursAndTransparency) {
  std::string gif;
  ASSERT_TRUE(ConvertImage(Encoded(HalfTransparent(), kImagePng), kImageGif, "", gif));
  std::optional<RgbaImage> back = ReadOwnGif(gif);
  ASSERT_TRUE(back.has_value());
  // The expected values are multiples of 51; per channel 220 lies nearer 204 than 255, 20 nearer 0
  // than 51, and 30 nearer 51 than 0.
  ExpectNear(PixelAt(*back, 3, 2), {204, 0, 51, 255}, 0);  // nearest cube colour of 220,20,30
  EXPECT_EQ(PixelAt(*back, 12, 2).a, 0);

  // Flattened, the transparent half is white before quantising, and white is one of those levels,
  // so it comes back exactly.
  ASSERT_TRUE(ConvertImage(Encoded(HalfTransparent(), kImagePng), kImageGif, "", gif, true));
  back = ReadOwnGif(gif);
  ASSERT_TRUE(back.has_value());
  ExpectNear(PixelAt(*back, 12, 2), {255, 255, 255, 255}, 0);

  // Enough distinct runs to fill the code table several times over.
  const RgbaImage noise = Filled(320, 240, [](std::uint32_t x, std::uint32_t y) {
    // Each channel is a number from 0 to 5 times 51, already one of the levels, so the GIF must
    // keep every pixel exactly and any slip in handling the 12-bit code limit shows as a changed
    // pixel.
    const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u + 977u);
    return Rgba{static_cast<std::uint8_t>(h % 6 * 51), static_cast<std::uint8_t>(h / 7 % 6 * 51),
                static_cast<std::uint8_t>(h / 49 % 6 * 51), 255};
  });
  std::optional<std::string> noisy = EncodeImage(noise, kImageGif);
  ASSERT_TRUE(noisy.has_value());
  back = ReadOwnGif(*noisy);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pixels, noise.pixels);
}

TEST(ConvertImageTest, TiffIsOneUncompressedStrip) {
  std::string tiff;
  ASSERT_TRUE(ConvertImage(Encoded(Opaque(), kImagePng), kImageTiff, "", tiff));
  // "II" marks little-endian byte order and the '*' is the TIFF number 42; the reader then expects
  // the first directory at offset 8.
  ASSERT_EQ(tiff.substr(0, 4), std::string("II*\0", 4));
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(tiff[at]) |
                                 static_cast<unsigned char>(tiff[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::size_t entries = u16(8);
  std::uint32_t strip_at = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    // Each directory entry is 12 bytes, with its value at offset 8; tags 256, 257 and 273 are
    // image width, image length and strip offsets.
    const std::size_t at = 10 + 12 * i;
    if (u16(at) == 256) {
      EXPECT_EQ(u32(at + 8), 13u);
    }
    if (u16(at) == 257) {
      EXPECT_EQ(u32(at + 8), 7u);
    }
    if (u16(at) == 273) strip_at = u32(at + 8);
  }
  // The file ends with one strip of 13 * 7 * 3 = 273 bytes, three bytes per pixel with no alpha
  // and no compression.
  ASSERT_EQ(tiff.size(), strip_at + 13u * 7u * 3u);
  const Rgba corner = PixelAt(Opaque(), 12, 6);
  // The last three bytes are the bottom-right pixel, (12, 6), in red, green, blue order.
  const std::size_t last = tiff.size() - 3;
  EXPECT_EQ(static_cast<unsigned char>(tiff[last]), corner.r);
  EXPECT_EQ(static_cast<unsigned char>(tiff[last + 2]), corner.b);
}

TEST(ConvertImageTest, WritesTheOutputFile) {
  testing::TempDir dir;
  const std::string name = "头像.jpg"_gbk;
  // dir.path() / "" gives the directory with a trailing separator, put through Gbk so both halves
  // of the path share the file name's encoding.
  const std::string path = Gbk((dir.path() / "").string()) + name;
  std::string result;
  // The spaces around the path must be ignored: the file is expected at the trimmed path and must
  // hold exactly the bytes put in result.
  ASSERT_TRUE(ConvertImage(Encoded(Opaque(), kImagePng), kImageJpeg, "  " + path + " ", result));
  EXPECT_EQ(testing::ReadFileBytes(dir / "头像.jpg"), result);

  result = "kept";
  // A missing directory must fail the whole conversion and leave result untouched, even though the
  // picture itself converts.
  EXPECT_FALSE(ConvertImage(Encoded(Opaque(), kImagePng), kImageJpeg,
                            Gbk((dir / "no-such-dir" / "x.jpg").string()), result));
  EXPECT_EQ(result, "kept");
}

// PNG chunk layout: big-endian 32-bit data length, type and data, then the zlib CRC-32 over type
// and data, also big-endian.
std::string Chunk(std::string_view type, std::string_view data) {
  std::string out;
  const auto size = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xFF);
  std::string body = std::string(type) + std::string(data);
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  out += body;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xFF);
  return out;
}

// A well-formed PNG header announcing a picture far beyond what we decode.
std::string HugePngHeader() {
  // Chunk supplies length and CRC so the header is well formed; the IDAT holds just two bytes, far
  // short of the announced picture.
  const std::string ihdr("\x00\x01\x86\xA0\x00\x01\x86\xA0\x08\x06\x00\x00\x00", 13);
  return "\x89PNG\r\n\x1A\n" + Chunk("IHDR", ihdr) + Chunk("IDAT", std::string("\x78\x9C", 2));
}

TEST(ConvertImageTest, UndecodableSourcesFailAndKeepTheResult) {
  const std::string png = Encoded(Opaque(), kImagePng);
  const std::string jpeg = Encoded(Opaque(), kImageJpeg);
  const std::string bmp = Encoded(Opaque(), kImageBmp);
  std::string huge_bmp = bmp;
  huge_bmp[18] = '\xFF';  // width 13 -> 65293 with the same few bytes of data
  huge_bmp[19] = '\xFF';
  const std::string cases[] = {
      "",
      "ab",
      "not a picture at all",
      png.substr(0, png.size() / 2),
      png.substr(0, 40),
      "\x89PNG\r\n\x1A\n" + std::string(64, '\x07'),
      std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, '\x55'),
      jpeg.substr(0, 20),
      bmp.substr(0, bmp.size() - 10),
      huge_bmp,
      HugePngHeader(),
  };
  for (const std::string& source : cases) {
    SCOPED_TRACE(source.size());
    std::string result = "previous";
    EXPECT_FALSE(ConvertImage(source, kImageJpeg, "", result));
    EXPECT_EQ(result, "previous");
    GdiImage image;
    // GdiImage must refuse the same bytes and hold no picture afterwards.
    EXPECT_FALSE(image.LoadFromBytes(source));
    EXPECT_EQ(image.Handle(), nullptr);
  }
}

RgbaImage Noise(std::uint32_t width, std::uint32_t height) {
  return Filled(width, height, [](std::uint32_t x, std::uint32_t y) {
    // Values cycle through 0 to 250 over both axes and green wraps through the uint8 cast, giving
    // busy content that compresses poorly.
    const auto v = static_cast<std::uint8_t>((x * 7919 + y * 104729) % 251);
    return Rgba{v, static_cast<std::uint8_t>(v * 3), static_cast<std::uint8_t>(v ^ 0x5A), 255};
  });
}

// The frame header's height and width, big-endian after the marker, length and precision.
std::string WithJpegSize(std::string jpeg, std::uint16_t width, std::uint16_t height) {
  const std::size_t frame = jpeg.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  // Only the first FF C0 frame header is changed; the scan data behind it still describes the real
  // picture.
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xFF);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

// The decoders would fill in what is missing and hand out a picture that never arrived whole,
// and a few kilobytes claiming 5792 x 5792 pixels would cost a second and 128 MB.
TEST(ConvertImageTest, PicturesCutShortAreRefused) {
  // 96 by 96 noise makes the encoded streams long enough that each cut falls inside pixel data.
  const std::string jpeg = Encoded(Noise(96, 96), kImageJpeg);
  const std::string png = Encoded(Noise(96, 96), kImagePng);
  const struct {
    const char* what;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"whole JPEG", jpeg, true},
      {"JPEG without its end marker", jpeg.substr(0, jpeg.size() - 2), false},
      {"JPEG cut at nine tenths", jpeg.substr(0, jpeg.size() * 9 / 10), false},
      {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), false},
      {"JPEG claiming 5792 x 5792", WithJpegSize(jpeg, 5792, 5792), false},
      {"PNG cut at nine tenths", png.substr(0, png.size() * 9 / 10), false},
  };
  // DecodeImage and ConvertImage must agree on each case, and a refusal must leave the result
  // string as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeImage(c.bytes).has_value(), c.decodes);
    std::string result = "previous";
    EXPECT_EQ(ConvertImage(c.bytes, kImageJpeg, "", result), c.decodes);
    if (!c.decodes) {
      EXPECT_EQ(result, "previous");
    }
  }
}

// An avatar is refused above the avatar cap before any pixel memory is taken, whatever the
// picture claims; ordinary pictures keep the general cap.
TEST(ConvertImageTest, AvatarsHaveTheirOwnPixelCap) {
  // 132 by 132 is 17,424 pixels and 1025 by 1024 is 1,049,600, so these checks expect
  // kMaxAvatarPixels to lie between them while the general cap admits the larger.
  const std::string avatar = Encoded(Noise(132, 132), kImageJpeg);
  const std::string wide = Encoded(Filled(1025, 1024,
                                          [](std::uint32_t, std::uint32_t) {
                                            return Rgba{1, 2, 3, 255};
                                          }),
                                   kImageBmp);
  std::string result;
  EXPECT_TRUE(ConvertImage(avatar, kImageJpeg, "", result, false, kMaxAvatarPixels));
  EXPECT_FALSE(ConvertImage(wide, kImageJpeg, "", result, false, kMaxAvatarPixels));
  // The data behind this header is still 132 by 132, so the refusal has to come from the claimed
  // size alone.
  EXPECT_FALSE(ConvertImage(WithJpegSize(avatar, 1025, 1024), kImageJpeg, "", result, false,
                            kMaxAvatarPixels));
  EXPECT_TRUE(ConvertImage(wide, kImageJpeg, "", result));
}

// Damaged pictures either fail or decode to a consistent picture; none may crash the decoder.
TEST(ConvertImageTest, DamagedPicturesNeverBreakTheDecoder) {
  const std::string seeds[] = {Encoded(HalfTransparent(), kImagePng), Encoded(Opaque(), kImageJpeg),
                               Encoded(Opaque(), kImageBmp)};
  // Seed 11 makes the 600 damaged inputs repeat from run to run; rounds cycle through the PNG,
  // JPEG and BMP seeds.
  std::mt19937 random(11);
  for (int round = 0; round < 600; ++round) {
    std::string bytes = seeds[round % 3];
    for (int edits = 1 + static_cast<int>(random() % 6); edits > 0; --edits) {
      const std::size_t at = random() % bytes.size();
      if (random() % 4 == 0) {
        // Truncating to at + 1 keeps at least one byte, so the next modulo never divides by zero.
        bytes.resize(at + 1);
      } else {
        bytes[at] = static_cast<char>(random());
      }
    }
    const std::optional<RgbaImage> image = DecodeImage(bytes);
    if (image) {
      // A decode that succeeds must hold exactly four bytes per pixel for the size it reports.
      EXPECT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * 4);
    }
  }
}

TEST(ConvertImageTest, UnwritableFormatCodesFail) {
  const std::string png = Encoded(Opaque(), kImagePng);
  // Each of 0, 6 and -1 must be refused as a target code, with result left unchanged.
  for (int code : {0, 6, -1}) {
    std::string result = "previous";
    EXPECT_FALSE(ConvertImage(png, code, "", result)) << code;
    EXPECT_EQ(result, "previous");
  }
}

std::string PaletteBmp(int bits, bool top_down) {
  // 3x2 picture, palette {black, white, red}; rows top to bottom: [0,1,2], [2,1,0].
  const int width = 3;
  const int height = 2;
  const int rows[2][3] = {{0, 1, 2}, {2, 1, 0}};
  // Rows pad to whole 32-bit words: three pixels at 1, 4 or 8 bits take 3, 12 or 24 bits, each
  // giving a 4-byte stride.
  const std::size_t stride = (static_cast<std::size_t>(width * bits) + 31) / 32 * 4;
  // A full palette of 1 << bits four-byte entries (8, 64 or 1024 bytes) follows the 14-byte file
  // header and 40-byte info header.
  const std::size_t palette_size = 4u * (1u << bits);
  const std::size_t data_at = 14 + 40 + palette_size;
  std::string out(data_at + stride * height, '\0');
  // Writes value little-endian in size bytes, the byte order of every BMP header field.
  auto put = [&](std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
      out[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put(2, static_cast<std::uint32_t>(out.size()), 4);
  put(10, static_cast<std::uint32_t>(data_at), 4);
  put(14, 40, 4);
  put(18, width, 4);
  // A negative height marks rows stored top-down; a positive one puts the last row first, which
  // row_at mirrors.
  put(22, static_cast<std::uint32_t>(top_down ? -height : height), 4);
  put(26, 1, 2);
  put(28, static_cast<std::uint32_t>(bits), 2);
  // Entries are stored blue, green, red, reserved: entry 0 black, 1 white, and 2 red only above
  // one bit, since a 1-bit palette ends at byte 62 where pixel data begins.
  put(54, 0x000000, 4);
  put(58, 0xFFFFFF, 4);
  if (bits > 1) put(62, 0xFF0000, 4);  // stored B, G, R: red
  for (int y = 0; y < height; ++y) {
    const std::size_t row_at =
        data_at + stride * static_cast<std::size_t>(top_down ? y : height - 1 - y);
    for (int x = 0; x < width; ++x) {
      // At one bit index 2 folds to 0, so red turns black, which is why 1-bit pictures expect
      // black as the third colour.
      const int index = bits == 1 ? rows[y][x] % 2 : rows[y][x];
      const std::size_t bit = static_cast<std::size_t>(x * bits);
      // Pixels pack from each byte's high bits: at 4 bits, x = 1 starts at bit 4 and shifts by 8 -
      // 4 - 4 = 0 into the low nibble.
      out[row_at + bit / 8] = static_cast<char>(out[row_at + bit / 8] |
                                                (index << (8 - bits - static_cast<int>(bit % 8))));
    }
  }
  return out;
}

TEST(ConvertImageTest, PaletteBmpsDecode) {
  const Rgba black{0, 0, 0, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255};
  for (int bits : {1, 4, 8}) {
    for (bool top_down : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (top_down ? " top-down" : " bottom-up"));
      const std::optional<RgbaImage> image = DecodeImage(PaletteBmp(bits, top_down));
      ASSERT_TRUE(image.has_value());
      ASSERT_EQ(image->width, 3u);
      ASSERT_EQ(image->height, 2u);
      const Rgba third = bits == 1 ? black : red;
      ExpectNear(PixelAt(*image, 0, 0), black, 0);
      ExpectNear(PixelAt(*image, 1, 0), white, 0);
      ExpectNear(PixelAt(*image, 2, 0), third, 0);
      // Pixel (0, 1) is index 2 of the second row, so it shows that row order follows the height's
      // sign.
      ExpectNear(PixelAt(*image, 0, 1), third, 0);
    }
  }
}

// A fresh GdiImage measures 0 by 0 and has no handle; a four-byte BMP stub is refused.
TEST(GdiImageTest, MeasuresAndReplacesPictures) {
  GdiImage image;
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  EXPECT_EQ(image.Handle(), nullptr);
  EXPECT_FALSE(image.LoadFromBytes("BM12"));

  const std::string first = Encoded(Opaque(), kImagePng);
  ASSERT_TRUE(image.LoadFromBytes(first));
  EXPECT_EQ(image.Width(), 13);
  EXPECT_EQ(image.Height(), 7);
  const RgbaImage* first_bitmap = image.Handle();
  ASSERT_NE(first_bitmap, nullptr);

  const std::string second = Encoded(HalfTransparent(), kImageBmp);
  ASSERT_TRUE(image.LoadFromBytes(second));
  // A second load replaces the first picture; MeasureSize returns width and height as a pair and
  // SourceBytes keeps the bytes last loaded.
  EXPECT_EQ(image.MeasureSize(), std::make_pair(16, 8));
  EXPECT_EQ(image.SourceBytes(), second);
  ASSERT_NE(image.Handle(), nullptr);
  EXPECT_EQ(image.Handle()->width, 16u);

  // A failed load does not keep the previous picture: handle, size and source bytes are all
  // cleared.
  EXPECT_FALSE(image.LoadFromBytes("garbage bytes"));
  EXPECT_EQ(image.Handle(), nullptr);
  EXPECT_EQ(image.Width(), 0);
  EXPECT_TRUE(image.SourceBytes().empty());

  ASSERT_TRUE(image.LoadFromBytes(first));
  // Release drops the picture like a failed load, leaving MeasureSize at 0 by 0.
  image.Release();
  EXPECT_EQ(image.Handle(), nullptr);
  EXPECT_EQ(image.MeasureSize(), std::make_pair(0, 0));
}

}  // namespace
}  // namespace lanling
