// The build's font helper on small fonts made here: glyphs in code page 437
// order through the Unicode table (or by position without one), and a font
// that is cut short or inconsistent refused in one line, with nothing
// written and nothing read beyond the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/capture_support.h"

namespace {

using capture_test::FreshDirectory;
using capture_test::Lines;
using capture_test::ReadBytes;
using capture_test::RunProgram;
using capture_test::ToolRun;

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

// Glyph g's row y.
uint8_t Row(size_t g, size_t y) {
  return static_cast<uint8_t>(g * 7 + y);
}

void AppendGlyphs(Bytes& font, size_t glyphs) {
  for (size_t g = 0; g < glyphs; ++g)
    for (size_t y = 0; y < 16; ++y) font.push_back(Row(g, y));
}

void Append32(Bytes& font, uint32_t v) {
  for (int i = 0; i < 4; ++i) font.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A PSF1 font of 256 glyphs; `table`: each glyph's code points, 16 bits
// each, as the table lists them (an empty list: no table).
Bytes Psf1(const std::vector<std::vector<uint16_t>>& table) {
  Bytes font = {0x36, 0x04, static_cast<uint8_t>(table.empty() ? 0 : 2), 16};
  AppendGlyphs(font, 256);
  for (size_t g = 0; g < table.size(); ++g) {
    for (uint16_t u : table[g]) {
      font.push_back(static_cast<uint8_t>(u));
      font.push_back(static_cast<uint8_t>(u >> 8));
    }
    font.push_back(0xFF);
    font.push_back(0xFF);
  }
  return font;
}

// A PSF2 font; `table`: each glyph's entry in UTF-8, without its 0xFF end.
Bytes Psf2(uint32_t glyphs, const std::vector<std::string>& table, uint32_t bytesPerGlyph = 16,
           uint32_t offset = 32) {
  Bytes font;
  Append32(font, 0x864AB572u);
  Append32(font, 0);  // version
  Append32(font, offset);
  Append32(font, table.empty() ? 0 : 1);
  Append32(font, glyphs);
  Append32(font, bytesPerGlyph);
  Append32(font, 16);  // height
  Append32(font, 8);   // width
  AppendGlyphs(font, glyphs);
  for (const std::string& entry : table) {
    font.insert(font.end(), entry.begin(), entry.end());
    font.push_back(0xFF);
  }
  return font;
}

// Glyph 3 is 'A', glyph 5 the space, glyph 7 '?'; the rest map to code
// points no code page 437 character has.
std::vector<std::vector<uint16_t>> Psf1Table() {
  std::vector<std::vector<uint16_t>> table(256);
  for (size_t g = 0; g < 256; ++g) table[g] = {static_cast<uint16_t>(0xE000 + g)};
  table[3] = {'A'};
  table[5] = {' '};
  table[7] = {'?'};
  return table;
}

std::vector<std::string> Psf2Table() {
  std::vector<std::string> table(256, "\xEE\x80\x80");  // U+E000
  table[3] = "A";
  table[5] = " ";
  // A sequence (here the letter and a combining mark) stands for no single
  // code point.
  table[7] =
      "?\xFE"
      "B\xCC\x81";
  return table;
}

// The generated source's row for a code, as its text.
std::string SourceRow(const Bytes& font, size_t offset, size_t glyph) {
  std::string row = "  {";
  for (size_t y = 0; y < 16; ++y) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", font[offset + glyph * 16 + y]);
    row += std::string(hex) + (y < 15 ? ", " : "");
  }
  return row + "},\n";
}

ToolRun Embed(const fs::path& dir, const Bytes& font, const fs::path& out) {
  const fs::path in = dir / "font.psf";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
  return RunProgram({TAVAKIRULO_FONT_EMBED_PATH, in.string(), out.string()});
}

TEST(FontEmbed, GlyphsGoInCodePage437OrderThroughTheUnicodeTableOrByPosition) {
  struct Case {
    const char* name;
    Bytes font;
    size_t offset;
    // The glyphs for code 0, 'A' (65), 1 (a face, not in the font) and 200.
    size_t nul, letter, face, other;
  };
  const Case cases[] = {
      {"PSF1 without a table", Psf1({}), 4, 0, 65, 1, 200},
      // Unmapped codes take the question mark.
      {"PSF1 with a table", Psf1(Psf1Table()), 4, 5, 3, 7, 7},
      {"PSF2 without a table", Psf2(256, {}), 32, 0, 65, 1, 200},
      // The question mark's entry goes on with a sequence: still '?'.
      {"PSF2 with a table",
       Psf2(512,
            [] {
              std::vector<std::string> t = Psf2Table();
              t.resize(512, "\xEE\x80\x80");
              return t;
            }()),
       32, 5, 3, 7, 7},
  };
  const fs::path dir = FreshDirectory("font-embed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "font.cpp";
    const ToolRun run = Embed(dir, c.font, out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string source = ReadBytes(out);
    const size_t first = source.find("  {");
    ASSERT_NE(first, std::string::npos) << source;
    const std::string rows = source.substr(first);
    ASSERT_EQ(Lines(rows), 256 + 2) << source;  // the rows, the end of the array and namespace
    auto rowOf = [&](size_t code) {
      size_t at = 0;
      for (size_t i = 0; i < code; ++i) at = rows.find('\n', at) + 1;
      return rows.substr(at, rows.find('\n', at) + 1 - at);
    };
    EXPECT_EQ(rowOf(0), SourceRow(c.font, c.offset, c.nul));
    EXPECT_EQ(rowOf(65), SourceRow(c.font, c.offset, c.letter));
    EXPECT_EQ(rowOf(1), SourceRow(c.font, c.offset, c.face));
    EXPECT_EQ(rowOf(200), SourceRow(c.font, c.offset, c.other));
  }
  fs::remove_all(dir);
}

TEST(FontEmbed, AFontCutShortOrInconsistentIsRefusedInOneLine) {
  struct Case {
    const char* name;
    Bytes font;
    const char* says;
  };
  Bytes psf1Cut = Psf1({});
  psf1Cut.resize(2000);
  Bytes psf2Cut = Psf2(256, {});
  psf2Cut.resize(32 + 255 * 16 + 3);
  Bytes noSpace = Psf1(Psf1Table());
  noSpace[4 + 256 * 16 + 5 * 4] = '!';  // glyph 5's entry: '!' for ' '
  // 2^32 - 1 glyphs of 2^32 - 1 bytes: their size wraps in 64 bits.
  Bytes huge = Psf2(1, {});
  for (int i = 0; i < 4; ++i) huge[16 + i] = huge[20 + i] = 0xFF;
  const Case cases[] = {
      {"PSF1 glyphs cut short", psf1Cut, "cut short"},
      {"PSF2 glyphs cut short", psf2Cut, "cut short"},
      {"PSF2 glyphs beyond the file", Psf2(256, {}, 16, 1u << 31), "cut short"},
      {"PSF2 glyphs beyond any file", huge, "cut short"},
      {"PSF2 glyphs of no bytes", Psf2(256, {}, 0), "shorter than its header says"},
      {"PSF2 of 200 glyphs without a table", Psf2(200, {}), "fewer than 256 glyphs"},
      {"a table without the space", noSpace, "no space"},
      {"a 9-line font", Bytes{0x36, 0x04, 0, 9, 1, 2, 3}, "not 8 x 16"},
      {"not a font", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a PSF font"},
  };
  const fs::path dir = FreshDirectory("font-embed-refused");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "font.cpp";
    const ToolRun run = Embed(dir, c.font, out);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_EQ(run.err.rfind("font_embed: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
  fs::remove_all(dir);
}

// A Unicode table that stops in the middle of an entry: what is there is
// read, and nothing past the end of the file.
TEST(FontEmbed, AUnicodeTableCutShortIsReadAsFarAsItGoes) {
  Bytes font = Psf1(Psf1Table());
  // Glyphs 0 to 7's entries, the last one's end marker cut to one byte.
  font.resize(4 + 256 * 16 + 8 * 4 - 1);
  const fs::path dir = FreshDirectory("font-embed-table");
  const ToolRun run = Embed(dir, font, dir / "font.cpp");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string source = ReadBytes(dir / "font.cpp");
  EXPECT_NE(source.find(SourceRow(font, 4, 3)), std::string::npos);  // 'A'
  EXPECT_NE(source.find(SourceRow(font, 4, 7)), std::string::npos);  // '?'
  fs::remove_all(dir);
}

TEST(FontEmbed, AFileThatCannotBeReadOrWrittenIsSaidInOneLine) {
  const fs::path dir = FreshDirectory("font-embed-files");
  const ToolRun missing = RunProgram(
      {TAVAKIRULO_FONT_EMBED_PATH, (dir / "none.psf").string(), (dir / "f.cpp").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "font_embed: cannot open " + (dir / "none.psf").string() + "\n");
  const fs::path out = dir / "no-such-folder" / "f.cpp";
  const ToolRun unwritable = Embed(dir, Psf1({}), out);
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_EQ(unwritable.err, "font_embed: cannot write " + out.string() + "\n");
  const ToolRun usage = RunProgram({TAVAKIRULO_FONT_EMBED_PATH});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_EQ(Lines(usage.err), 1) << usage.err;
  fs::remove_all(dir);
}

}  // namespace
