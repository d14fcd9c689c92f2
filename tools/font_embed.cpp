// Build helper: turns an 8 x 16 PSF console font (version 1 or 2, with a
// Unicode table) into the VGA font in code page 437 order, as C++ source.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <vector>

#include "pc/code_page_437.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t{d[at + 3]} << 24);
}

// Decodes one UTF-8 sequence at d[i], advancing i.
char32_t Utf8(const std::vector<uint8_t>& d, size_t& i) {
  const uint8_t b = d[i++];
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t c = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0F) : extra == 1 ? (b & 0x1F) : b;
  while (extra-- > 0 && i < d.size()) c = (c << 6) | (d[i++] & 0x3F);
  return c;
}

// Where the glyphs lie in the file, and the glyph each Unicode code point
// maps to (empty when the font has no Unicode table).
struct Font {
  size_t glyphs = 0, height = 0, bytesPerGlyph = 0, offset = 0;
  std::map<char32_t, size_t> glyphOf;
};

// A PSF2 Unicode table: per glyph, UTF-8 code points, then sequences each
// led by 0xFE (left out), ended by 0xFF.
void ReadPsf2Table(const std::vector<uint8_t>& d, Font& font) {
  size_t i = font.offset + font.glyphs * font.bytesPerGlyph;
  for (size_t g = 0; g < font.glyphs && i < d.size(); ++g) {
    bool sequence = false;
    while (i < d.size() && d[i] != 0xFF) {
      if (d[i] == 0xFE) {
        sequence = true;
        ++i;
        continue;
      }
      const char32_t c = Utf8(d, i);
      if (!sequence) font.glyphOf.emplace(c, g);
    }
    ++i;
  }
}

// A PSF1 Unicode table: per glyph, 16-bit code points, 0xFFFE before
// sequences, ended by 0xFFFF.
void ReadPsf1Table(const std::vector<uint8_t>& d, Font& font) {
  size_t i = font.offset + font.glyphs * font.bytesPerGlyph;
  for (size_t g = 0; g < font.glyphs && i + 1 < d.size(); ++g) {
    while (i + 1 < d.size()) {
      const uint16_t u = static_cast<uint16_t>(d[i] | (d[i + 1] << 8));
      i += 2;
      if (u == 0xFFFF) break;
      if (u != 0xFFFE) font.glyphOf.emplace(u, g);
    }
  }
}

// Reads the header and Unicode table of a PSF font; on failure, the error.
const char* ReadFont(const std::vector<uint8_t>& d, Font& font) {
  bool psf2 = false, table = false;
  if (d.size() > 32 && Le32(d, 0) == 0x864AB572u) {
    psf2 = true;
    font.offset = Le32(d, 8);
    const uint32_t flags = Le32(d, 12);
    font.glyphs = Le32(d, 16);
    font.bytesPerGlyph = Le32(d, 20);
    font.height = Le32(d, 24);
    const uint32_t width = Le32(d, 28);
    if (width != 8 || font.height != 16) return "the font is not 8 x 16";
    table = flags & 1;
  } else if (d.size() > 4 && d[0] == 0x36 && d[1] == 0x04) {
    font.glyphs = (d[2] & 1) ? 512 : 256;
    font.height = d[3];
    font.bytesPerGlyph = font.height;
    font.offset = 4;
    if (font.height != 16) return "the font is not 8 x 16";
    table = d[2] & 2;
  } else {
    return "not a PSF font";
  }
  if (font.bytesPerGlyph < 16) return "the font's glyphs are shorter than its header says";
  if (font.offset > d.size() || font.glyphs > (d.size() - font.offset) / font.bytesPerGlyph)
    return "the font is cut short: its glyphs are not all there";
  if (table) {
    if (psf2)
      ReadPsf2Table(d, font);
    else
      ReadPsf1Table(d, font);
  }
  // Without a table, glyph n is code n.
  if (font.glyphOf.empty() && font.glyphs < 256)
    return "the font has fewer than 256 glyphs and no Unicode table";
  if (!font.glyphOf.empty() && font.glyphOf.count(U' ') == 0)
    return "the font's Unicode table has no space";
  return nullptr;
}

// Writes the font's glyphs in code page 437 order as C++ source.
void WriteSource(std::ostream& out, const char* name, const std::vector<uint8_t>& d,
                 const Font& font) {
  out << "// Generated from " << name << " by font_embed.\n#include <cstdint>\n\n"
      << "namespace pc {\nextern const uint8_t kVgaFont8x16[256][16];\n"
      << "const uint8_t kVgaFont8x16[256][16] = {\n";
  for (int code = 0; code < 256; ++code) {
    size_t glyph = static_cast<size_t>(code);
    if (!font.glyphOf.empty()) {
      auto it = font.glyphOf.find(pc::kCodePage437[code]);
      if (it == font.glyphOf.end()) it = font.glyphOf.find(U'?');
      glyph = code == 0 ? font.glyphOf.at(U' ') : (it != font.glyphOf.end() ? it->second : 0);
    }
    out << "  {";
    for (size_t y = 0; y < 16; ++y) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", d[font.offset + glyph * font.bytesPerGlyph + y]);
      out << hex << (y < 15 ? ", " : "");
    }
    out << "},\n";
  }
  out << "};\n}  // namespace pc\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: font_embed FONT.psf OUT.cpp\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "font_embed: cannot open " << argv[1] << "\n";
    return 1;
  }
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
  Font font;
  if (const char* error = ReadFont(d, font)) {
    std::cerr << "font_embed: " << error << "\n";
    return 1;
  }
  std::ofstream out(argv[2]);
  WriteSource(out, argv[1], d, font);
  out.close();
  if (!out) {
    std::cerr << "font_embed: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
