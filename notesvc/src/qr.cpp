/*
 * Draws a QR code as a single SVG path over a white square, merging dark neighbours in a row into
 * one bar to keep the path short.
 */
#include "qr.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace notesvc {
namespace {

struct QrFree {
  void operator()(QRcode* code) const noexcept { QRcode_free(code); }
};

constexpr int kQuietZone = 4;

}  // namespace

std::string qr_code_svg(std::string_view text) {
  const std::string copy(text);  // libqrencode wants a NUL-terminated string
  // Version 0 lets libqrencode pick the smallest symbol that fits; a null result means it failed,
  // for instance on text too long for a symbol.
  const std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeString8bit(copy.c_str(), 0, QR_ECLEVEL_M));
  if (!code) throw std::runtime_error("cannot encode the QR code");
  const int width = code->width;
  const int size = width + 2 * kQuietZone;
  std::string path;
  for (int y = 0; y < width; ++y) {
    int x = 0;
    while (x < width) {
      // Bit 0 of each module byte is "dark".
      auto dark = [&](int col) { return (code->data[y * width + col] & 1) != 0; };
      if (!dark(x)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < width && dark(x + run)) ++run;
      // One closed bar, one module high, shifted by the quiet zone: a run of 7 from x 0, y 0 gives
      // M4 4h7v1h-7z.
      path += "M" + std::to_string(x + kQuietZone) + " " + std::to_string(y + kQuietZone) + "h" +
              std::to_string(run) + "v1h-" + std::to_string(run) + "z";
      x += run;
    }
  }
  const std::string side = std::to_string(size);
  // The viewBox counts modules and each is shown 8 pixels wide: a 21-module code has side 29 and
  // measures 232 pixels.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
         "\" width=\"" + std::to_string(size * 8) + "\" height=\"" + std::to_string(size * 8) +
         "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
         "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path + "\"/></svg>\n";
}

}  // namespace notesvc
