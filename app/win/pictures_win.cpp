/*
 * Loads pictures into 32-bit top-down DIB sections holding premultiplied BGRA. Still images go
 * through DecodeImage and a channel-swap-and-premultiply loop; animated GIFs go through the
 * Windows Imaging Component, frame by frame onto a full-size canvas. Pictures caches every result,
 * failures included, in maps keyed by file name or by the bytes themselves, so repeat calls return
 * the same handles without decoding again. The destructor deletes every cached bitmap.
 * CoCreateInstance fails without COM on the calling thread, and the animation then comes out
 * empty.
 */
#include <windows.h>
// After windows.h, which it builds on.
#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/win/pictures.h"
#include "support/formats/image_convert.h"
#include "support/settings/program_paths.h"
#include "support/text/wide_text.h"

namespace lanling::win {
namespace {

// Converts RGBA to premultiplied BGRA with integer division. For a pixel (200, 100, 0, 128) the
// output bytes are B 0, G 100*128/255 = 50, R 200*128/255 = 100, A 128.
Picture ToBitmap(const RgbaImage& image) {
  std::uint8_t* out = nullptr;
  const Picture picture =
      NewBitmap(static_cast<int>(image.width), static_cast<int>(image.height), out);
  // When no bitmap can be made, the result is an empty Picture, the same as for an undecodable
  // file.
  if (picture.bitmap == nullptr) return {};
  const std::size_t count = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = &image.pixels[i * 4];
    const unsigned alpha = in[3];
    out[i * 4 + 0] = static_cast<std::uint8_t>(in[2] * alpha / 255);
    out[i * 4 + 1] = static_cast<std::uint8_t>(in[1] * alpha / 255);
    out[i * 4 + 2] = static_cast<std::uint8_t>(in[0] * alpha / 255);
    out[i * 4 + 3] = static_cast<std::uint8_t>(alpha);
  }
  return picture;
}

// Lets unique_ptr own a COM pointer. The deleter calls Release once, so each Com must wrap a
// reference that this code obtained.
template <typename T>
struct ComRelease {
  void operator()(T* object) const { object->Release(); }
};
template <typename T>
using Com = std::unique_ptr<T, ComRelease<T>>;

// Only 8- and 16-bit unsigned values are read. Any other type, a failed lookup or a null reader
// leaves `fallback`, and PropVariantClear runs on every path.
int MetadataNumber(IWICMetadataQueryReader* reader, const wchar_t* name, int fallback) {
  if (reader == nullptr) return fallback;
  PROPVARIANT value;
  PropVariantInit(&value);
  int number = fallback;
  if (SUCCEEDED(reader->GetMetadataByName(name, &value))) {
    if (value.vt == VT_UI2) number = value.uiVal;
    if (value.vt == VT_UI1) number = value.bVal;
  }
  PropVariantClear(&value);
  return number;
}

// A frame without a metadata reader gives null, which MetadataNumber turns into each field's
// fallback.
Com<IWICMetadataQueryReader> QueryReader(IWICBitmapFrameDecode* frame) {
  IWICMetadataQueryReader* reader = nullptr;
  if (FAILED(frame->GetMetadataQueryReader(&reader))) return nullptr;
  return Com<IWICMetadataQueryReader>(reader);
}

// Composes one GIF frame (premultiplied BGRA) into the canvas at its place.
void Compose(std::vector<std::uint32_t>& canvas, int width, int height,
             const std::vector<std::uint32_t>& frame, RECT place) {
  // The frame's rows are packed at frame_width pixels each, matching the stride given to
  // CopyPixels. The loops clip the frame's rectangle to the canvas, so a 10-wide frame at left 95
  // on a 100-wide canvas writes only x 95 to 99.
  const int frame_width = place.right - place.left;
  for (int y = std::max(0, static_cast<int>(place.top));
       y < std::min(height, static_cast<int>(place.bottom)); ++y) {
    for (int x = std::max(0, static_cast<int>(place.left));
         x < std::min(width, static_cast<int>(place.right)); ++x) {
      const std::uint32_t pixel =
          frame[static_cast<std::size_t>((y - place.top) * frame_width + (x - place.left))];
      // GIF pixels are either opaque or not there at all.
      if ((pixel >> 24) != 0) canvas[static_cast<std::size_t>(y * width + x)] = pixel;
    }
  }
}

// Returns no frames if a setup step fails. A failure at a later frame stops the loop and keeps the
// frames made so far, with delays_ms pushed in step with frames.
Animation DecodeAnimation(const std::string& bytes) {
  Animation animation;
  if (bytes.empty()) return animation;
  IWICImagingFactory* made_factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&made_factory)))) {
    return animation;
  }
  const Com<IWICImagingFactory> factory(made_factory);
  IWICStream* made_stream = nullptr;
  if (FAILED(factory->CreateStream(&made_stream))) return animation;
  const Com<IWICStream> stream(made_stream);
  auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  if (FAILED(stream->InitializeFromMemory(data, static_cast<DWORD>(bytes.size())))) {
    return animation;
  }
  IWICBitmapDecoder* made_decoder = nullptr;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad,
                                              &made_decoder))) {
    return animation;
  }
  const Com<IWICBitmapDecoder> decoder(made_decoder);
  UINT count = 0;
  if (FAILED(decoder->GetFrameCount(&count)) || count == 0) return animation;
  IWICMetadataQueryReader* made_reader = nullptr;
  Com<IWICMetadataQueryReader> screen;
  if (SUCCEEDED(decoder->GetMetadataQueryReader(&made_reader))) screen.reset(made_reader);
  // The logical screen size from the GIF header sets the canvas size. If it is missing or zero,
  // the first frame's own size is used instead.
  int width = MetadataNumber(screen.get(), L"/logscrdesc/Width", 0);
  int height = MetadataNumber(screen.get(), L"/logscrdesc/Height", 0);
  std::vector<std::uint32_t> canvas;
  for (UINT i = 0; i < count; ++i) {
    IWICBitmapFrameDecode* made_frame = nullptr;
    if (FAILED(decoder->GetFrame(i, &made_frame))) break;
    const Com<IWICBitmapFrameDecode> frame(made_frame);
    IWICBitmapSource* made_source = nullptr;
    if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppPBGRA, frame.get(), &made_source))) {
      break;
    }
    const Com<IWICBitmapSource> source(made_source);
    UINT frame_width = 0;
    UINT frame_height = 0;
    source->GetSize(&frame_width, &frame_height);
    std::vector<std::uint32_t> pixels(std::size_t{frame_width} * frame_height);
    if (FAILED(source->CopyPixels(nullptr, frame_width * 4, static_cast<UINT>(pixels.size() * 4),
                                  reinterpret_cast<BYTE*>(pixels.data())))) {
      break;
    }
    const Com<IWICMetadataQueryReader> reader = QueryReader(frame.get());
    if (width <= 0 || height <= 0) {
      width = static_cast<int>(frame_width);
      height = static_cast<int>(frame_height);
    }
    // The canvas is sized once, at the first frame that gets this far, and starts fully
    // transparent.
    if (canvas.empty()) canvas.assign(static_cast<std::size_t>(width * height), 0);
    const int left = MetadataNumber(reader.get(), L"/imgdesc/Left", 0);
    const int top = MetadataNumber(reader.get(), L"/imgdesc/Top", 0);
    const RECT place{left, top, left + static_cast<int>(frame_width),
                     top + static_cast<int>(frame_height)};
    // Snapshot of the canvas before this frame is drawn; disposal 3 puts it back afterwards.
    const std::vector<std::uint32_t> before = canvas;
    Compose(canvas, width, height, pixels, place);
    std::uint8_t* out = nullptr;
    const Picture picture = NewBitmap(width, height, out);
    if (picture.bitmap == nullptr) break;
    // Each frame becomes its own full-canvas bitmap, so every entry shows the whole picture at
    // that moment; the canvas holds exactly width * height four-byte pixels, matching the bitmap.
    std::memcpy(out, canvas.data(), canvas.size() * 4);
    animation.frames.push_back(picture);
    // In hundredths of a second; browsers treat the smallest delays as a tenth.
    const int delay = MetadataNumber(reader.get(), L"/grctlext/Delay", 10);
    // A Delay of 0 or 1 becomes 100 ms, and 5 becomes 50 ms. A missing field falls back to 10,
    // which also gives 100 ms.
    animation.delays_ms.push_back(delay < 2 ? 100 : delay * 10);
    // What the next frame is drawn over: the frame's area cleared, or the canvas before it.
    const int disposal = MetadataNumber(reader.get(), L"/grctlext/Disposal", 0);
    // Disposal 2 clears only the frame's rectangle, clipped as in Compose. Disposal 3 restores the
    // snapshot, and any other value leaves the frame on the canvas.
    if (disposal == 2) {
      for (int y = std::max(0, top); y < std::min(height, static_cast<int>(place.bottom)); ++y) {
        for (int x = std::max(0, left); x < std::min(width, static_cast<int>(place.right)); ++x) {
          canvas[static_cast<std::size_t>(y * width + x)] = 0;
        }
      }
    } else if (disposal == 3) {
      canvas = before;
    }
  }
  return animation;
}

// Whatever DecodeImage rejects gives an empty Picture, which the callers cache like a good one.
Picture Decode(std::string_view bytes) {
  const std::optional<RgbaImage> image = DecodeImage(bytes);
  return image ? ToBitmap(*image) : Picture{};
}

}  // namespace

// The negative height makes the DIB top-down, so row 0 comes first in memory. `bits` is left
// untouched when creation fails.
Picture NewBitmap(int width, int height, std::uint8_t*& bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (bitmap == nullptr) return {};
  bits = static_cast<std::uint8_t*>(pixels);
  return {bitmap, width, height};
}

// Asset paths are formed by appending a name to this folder, so the folder keeps its trailing
// backslash.
Pictures::Pictures() { folder_ = (platform::ExecutableDirectory() / L"assets").wstring() + L"\\"; }

Pictures::~Pictures() {
  // Every handle returned by Named, Variant, FromBytes and Animated is freed here, so a caller
  // must not keep one past this object or delete it itself.
  for (auto& [name, picture] : named_) DeleteObject(picture.bitmap);
  for (auto& [bytes, picture] : by_bytes_) DeleteObject(picture.bitmap);
  for (auto& [name, animation] : animated_) {
    for (const Picture& frame : animation.frames) DeleteObject(frame.bitmap);
  }
}

Picture Pictures::Named(std::string_view name) {
  // An empty name is neither looked up on disk nor cached.
  if (name.empty()) return {};
  if (auto found = named_.find(name); found != named_.end()) return found->second;
  // A missing file reads as empty bytes. The failed result is cached too, so a missing picture is
  // not tried again.
  std::ifstream file(std::filesystem::path(folder_ + WideFromUtf8(name)), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const Picture picture = Decode(bytes);
  named_.emplace(std::string(name), picture);
  return picture;
}

const Animation& Pictures::Animated(std::string_view name) {
  // Unlike Named, this looks up and caches an empty name like any other. The returned reference
  // stays valid because std::map does not move its elements on insert.
  if (auto found = animated_.find(name); found != animated_.end()) return found->second;
  std::ifstream file(std::filesystem::path(folder_ + WideFromUtf8(name)), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return animated_.emplace(std::string(name), DecodeAnimation(bytes)).first->second;
}

// For name "button.png" and suffix "_hover", this tries "button_hover.png" and then
// "button_hover.jpg". The last dot splits the stem, and a name with no dot gives an empty Picture.
Picture Pictures::Variant(std::string_view name, std::string_view suffix) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string stem = std::string(name.substr(0, dot)) + std::string(suffix);
  Picture picture = Named(stem + ".png");
  return picture.bitmap != nullptr ? picture : Named(stem + ".jpg");
}

Picture Pictures::FromBytes(const std::string& bytes) {
  // The key is the whole byte string, so each distinct image is kept in full as a key, and
  // identical bytes reuse one bitmap.
  if (auto found = by_bytes_.find(bytes); found != by_bytes_.end()) return found->second;
  const Picture picture = Decode(bytes);
  by_bytes_.emplace(bytes, picture);
  return picture;
}

}  // namespace lanling::win
