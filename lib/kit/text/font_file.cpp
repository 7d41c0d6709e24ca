/*
 * Edits TrueType and OpenType files in memory: rename_font_family returns a copy with a new family
 * name, and set_width_class patches one field in place. Both start with read_directory, which
 * checks that every table lies inside the file, so later code can slice tables without repeating
 * that check. A rename decodes the name strings, swaps the old family for the new one, encodes
 * them again and lays the tables out afresh. Numbers in these files are big-endian, hence the byte
 * helpers.
 */
#include "kit/text_font_file.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <optional>
#include <utility>

namespace kit {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Neither reader checks bounds; the caller must have done so. Bytes 01 F4 give 500.
std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) { return std::uint16_t(d[at] << 8 | d[at + 1]); }
std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}
void put16(Bytes& d, std::size_t at, std::uint32_t v) {
  d[at] = std::uint8_t(v >> 8);
  d[at + 1] = std::uint8_t(v);
}
void put32(Bytes& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
void append16(Bytes& d, std::uint32_t v) {
  d.push_back(std::uint8_t(v >> 8));
  d.push_back(std::uint8_t(v));
}

// One 16-byte directory entry. dir_at lets the rename patch the right entry even while it walks
// the tables in file order, which may differ from directory order.
struct TableRecord {
  std::uint32_t tag;
  std::size_t dir_at;  // where the record sits in the file
  std::size_t offset;
  std::size_t length;
};

// Packs four characters the way u32 reads them, so tags compare as plain integers: "name" is
// 0x6E616D65. The array size of 5 counts the terminating NUL.
constexpr std::uint32_t tag(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

std::expected<std::vector<TableRecord>, std::string> read_directory(std::span<const std::uint8_t> f) {
  if (f.size() < 12) return std::unexpected("too short for a font");
  std::uint32_t version = u32(f, 0);
  if (version == tag("ttcf")) return std::unexpected("a font collection, not a single font");
  if (version != 0x00010000 && version != tag("OTTO") && version != tag("true"))
    return std::unexpected("not a TrueType or OpenType font");
  std::size_t n = u16(f, 4);
  // The header takes 12 bytes and each entry 16, so ten tables need at least 172 bytes.
  if (12 + 16 * n > f.size()) return std::unexpected("table directory runs past the end");
  std::vector<TableRecord> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = 12 + 16 * i;
    TableRecord r{u32(f, at), at, u32(f, at + 8), u32(f, at + 12)};
    // Subtracting after the offset test avoids a sum of offset and length that could wrap where
    // size_t has 32 bits.
    if (r.offset > f.size() || r.length > f.size() - r.offset)
      return std::unexpected("table " + std::to_string(i) + " of " + std::to_string(n) + " runs past the end");
    out.push_back(r);
  }
  return out;
}

// Adds the data up as big-endian 32-bit words modulo 2^32, with a short last word padded by zeros:
// 00 00 00 01 02 gives 1 + 0x02000000 = 0x02000001.
std::uint32_t checksum(std::span<const std::uint8_t> d) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < d.size(); i += 4) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4; ++k) w = w << 8 | (i + k < d.size() ? d[i + k] : 0);
    sum += w;
  }
  return sum;
}

// Name strings are UTF-16BE on the Unicode and Windows platforms and 8-bit on the Macintosh
// platform (Roman); other encodings are left alone.
enum class Enc { Utf16, Mac, Other };
Enc encoding(std::uint16_t platform, std::uint16_t enc) {
  if (platform == 0 || platform == 3) return Enc::Utf16;
  if (platform == 1 && enc == 0) return Enc::Mac;
  return Enc::Other;
}

// A Macintosh byte becomes the code point of the same value and encode() turns it back, so the
// kept part of a name survives the round trip unchanged.
std::u32string decode(std::span<const std::uint8_t> s, Enc e) {
  std::u32string out;
  if (e == Enc::Mac) {
    for (std::uint8_t c : s) out.push_back(c);
    return out;
  }
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    char32_t u = char32_t(s[i] << 8 | s[i + 1]);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < s.size()) {
      char32_t lo = char32_t(s[i + 2] << 8 | s[i + 3]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    out.push_back(u);
  }
  return out;
}

Bytes encode(const std::u32string& s, Enc e) {
  Bytes out;
  for (char32_t c : s) {
    if (e == Enc::Mac) {
      out.push_back(c < 0x100 ? std::uint8_t(c) : std::uint8_t('?'));
    } else if (c >= 0x10000) {
      // The reverse of the pairing in decode(): U+1F600 leaves v = 0xF600, written as D83D DE00.
      char32_t v = c - 0x10000;
      append16(out, 0xD800 + (v >> 10));
      append16(out, 0xDC00 + (v & 0x3FF));
    } else {
      append16(out, c);
    }
  }
  return out;
}

std::u32string from_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = std::uint8_t(s[i]);
    // The lead byte gives the sequence length; 0 means it cannot start one.
    int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // A bad lead byte or a sequence cut off by the end gives one replacement character and skips
    // one byte, so the loop always advances.
    if (n == 0 || i + n > s.size()) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each further byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = U+00E9.
    for (int k = 1; k < n; ++k) c = c << 6 | (std::uint8_t(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// PostScript names are printable ASCII without delimiters or spaces.
std::u32string postscript_safe(const std::u32string& s) {
  std::u32string out;
  for (char32_t c : s)
    if (c > 32 && c < 127 && std::u32string_view(U"[](){}<>/%").find(c) == std::u32string_view::npos) out.push_back(c);
  return out;
}

// Returns what follows the prefix, possibly nothing. An empty prefix counts as no match; otherwise
// an unknown old family would put the new one in front of the whole old name.
std::optional<std::u32string> strip_prefix(const std::u32string& s, const std::u32string& prefix) {
  if (prefix.empty() || !s.starts_with(prefix)) return std::nullopt;
  return s.substr(prefix.size());
}

struct NameRecord {
  std::uint16_t platform, enc, lang, id;
  Bytes raw;
};

// Builds a new name table with the same records in the same order. Decisions read only recs, which
// stays as parsed, and results go to replaced at the same index, so record order does not affect
// the outcome.
std::expected<Bytes, std::string> rebuild_name_table(std::span<const std::uint8_t> t, std::string_view family_utf8) {
  if (t.size() < 6) return std::unexpected("name table too short");
  std::uint16_t format = u16(t, 0), count = u16(t, 2);
  std::size_t storage = u16(t, 4);
  std::size_t records_end = 6 + 12 * std::size_t(count);
  if (records_end > t.size()) return std::unexpected("name records run past the table");
  // Offsets count from the start of the string storage. The three values are 16-bit, so their sum
  // cannot overflow.
  auto string_at = [&](std::size_t len, std::size_t off) -> std::expected<Bytes, std::string> {
    if (storage + off + len > t.size()) return std::unexpected("a name string runs past the table");
    return Bytes(t.begin() + std::ptrdiff_t(storage + off), t.begin() + std::ptrdiff_t(storage + off + len));
  };

  std::vector<NameRecord> recs;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = 6 + 12 * i;
    auto raw = string_at(u16(t, at + 8), u16(t, at + 10));
    if (!raw) return std::unexpected(raw.error());
    recs.push_back({u16(t, at), u16(t, at + 2), u16(t, at + 4), u16(t, at + 6), std::move(*raw)});
  }
  std::vector<Bytes> lang_tags;
  // Format 1 has language tags after the records. Their text is kept, but it must be read here
  // because its offsets change with the new storage.
  if (format == 1) {
    if (records_end + 2 > t.size()) return std::unexpected("name language tags run past the table");
    std::size_t n = u16(t, records_end);
    if (records_end + 2 + 4 * n > t.size()) return std::unexpected("name language tags run past the table");
    for (std::size_t i = 0; i < n; ++i) {
      auto raw = string_at(u16(t, records_end + 2 + 4 * i), u16(t, records_end + 4 + 4 * i));
      if (!raw) return std::unexpected(raw.error());
      lang_tags.push_back(std::move(*raw));
    }
  }

  // Looks for a sibling name of the same platform, encoding and language, so the strings compared
  // share one encoding.
  auto find = [&](const NameRecord& like, std::uint16_t id) -> const NameRecord* {
    for (const NameRecord& r : recs)
      if (r.platform == like.platform && r.enc == like.enc && r.lang == like.lang && r.id == id) return &r;
    return nullptr;
  };
  const std::u32string family = from_utf8(family_utf8);
  std::vector<Bytes> replaced(recs.size());
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const NameRecord& r = recs[i];
    Enc e = encoding(r.platform, r.enc);
    replaced[i] = r.raw;
    // The ids that carry the family: 1 family, 4 full name, 6 PostScript name, 16 typographic
    // family, 21 WWS family.
    if (e == Enc::Other || (r.id != 1 && r.id != 4 && r.id != 6 && r.id != 16 && r.id != 21)) continue;
    const NameRecord* typo = find(r, 16);
    const NameRecord* legacy = find(r, 1);
    // The typographic family is preferred as the shorter stem. With 16 "Foo" and 1 "Foo Light",
    // renaming to "Bar" strips "Foo" and gives "Bar Light"; from the legacy name alone it gives
    // "Bar".
    std::u32string old_family = typo ? decode(typo->raw, e) : legacy ? decode(legacy->raw, e) : std::u32string();
    std::u32string self = decode(r.raw, e);
    std::u32string out;
    if (r.id == 16 || r.id == 21) {
      out = family;
    } else if (r.id == 1 || r.id == 4) {
      auto rest = strip_prefix(self, old_family);
      if (rest) {
        out = family + *rest;
      } else {
        // The old name does not start with the old family, so its style cannot be cut out of it. A
        // full name takes the style from id 17, else 2, and leaves out "Regular".
        out = family;
        const NameRecord* sub = find(r, 17) ? find(r, 17) : find(r, 2);
        std::u32string style = sub ? decode(sub->raw, e) : std::u32string();
        if (r.id == 4 && !style.empty() && style != U"Regular") out += U" " + style;
      }
    } else {  // 6: PostScript name
      // The old family is reduced the same way as the PostScript name: "Foo Sans" matches
      // "FooSans-Bold", and "Bar Two" then gives "BarTwo-Bold".
      auto rest = strip_prefix(self, postscript_safe(old_family));
      std::u32string base = postscript_safe(family);
      if (rest) {
        out = base + postscript_safe(*rest);
      } else {
        // Without a match, the part from the first hyphen is taken as the style.
        auto dash = self.find(U'-');
        out = base + (dash == std::u32string::npos ? std::u32string() : postscript_safe(self.substr(dash)));
      }
    }
    replaced[i] = encode(out, e);
  }
  // The unique ID usually embeds the PostScript name; it must not stay that of the old font.
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const NameRecord& r = recs[i];
    Enc e = encoding(r.platform, r.enc);
    const NameRecord* ps = find(r, 6);
    if (e == Enc::Other || r.id != 3 || !ps) continue;
    std::u32string self = decode(r.raw, e), old_ps = decode(ps->raw, e);
    // ps points into recs, so the difference is its index in replaced. "1.000;FooSans-Bold"
    // becomes "1.000;BarTwo-Bold".
    std::u32string new_ps = decode(replaced[std::size_t(ps - recs.data())], e);
    if (auto at = self.find(old_ps); !old_ps.empty() && at != std::u32string::npos) {
      self.replace(at, old_ps.size(), new_ps);
      replaced[i] = encode(self, e);
    }
  }

  Bytes storage_bytes;
  Bytes out;
  append16(out, format);
  append16(out, count);
  append16(out, 0);  // storage offset, filled in below
  // Records with equal strings share them, as font tools write them.
  std::map<Bytes, std::uint16_t> stored;
  // Returns the offset of s in the new storage, appending it only if no equal string is there. The
  // limit keeps offsets and lengths within their 16-bit fields.
  auto add_string = [&](const Bytes& s) -> std::expected<std::uint16_t, std::string> {
    if (auto it = stored.find(s); it != stored.end()) return it->second;
    if (storage_bytes.size() + s.size() > 0xFFFF) return std::unexpected("name strings too long");
    auto off = std::uint16_t(storage_bytes.size());
    storage_bytes.insert(storage_bytes.end(), s.begin(), s.end());
    stored.emplace(s, off);
    return off;
  };
  for (std::size_t i = 0; i < recs.size(); ++i) {
    auto off = add_string(replaced[i]);
    if (!off) return std::unexpected(off.error());
    append16(out, recs[i].platform);
    append16(out, recs[i].enc);
    append16(out, recs[i].lang);
    append16(out, recs[i].id);
    append16(out, std::uint32_t(replaced[i].size()));
    append16(out, *off);
  }
  if (format == 1) {
    append16(out, std::uint32_t(lang_tags.size()));
    for (const Bytes& tagbytes : lang_tags) {
      auto off = add_string(tagbytes);
      if (!off) return std::unexpected(off.error());
      append16(out, std::uint32_t(tagbytes.size()));
      append16(out, *off);
    }
  }
  // Storage starts after the records and language tags, so its offset is known only now.
  put16(out, 4, std::uint32_t(out.size()));
  out.insert(out.end(), storage_bytes.begin(), storage_bytes.end());
  return out;
}

}  // namespace

// The input is left untouched. Apart from name and the checksum field in head, table contents are
// copied as they are.
std::expected<std::vector<std::uint8_t>, std::string> rename_font_family(std::span<const std::uint8_t> ttf,
                                                                          std::string_view family) {
  if (family.empty()) return std::unexpected("the new family name is empty");
  auto dir = read_directory(ttf);
  if (!dir) return std::unexpected(dir.error());
  auto name = std::find_if(dir->begin(), dir->end(), [](const TableRecord& r) { return r.tag == tag("name"); });
  if (name == dir->end()) return std::unexpected("the font has no name table");
  auto new_name = rebuild_name_table(ttf.subspan(name->offset, name->length), family);
  if (!new_name) return std::unexpected(new_name.error());

  // Same directory, tables laid out again in their old order, each on a 4-byte boundary.
  std::size_t dir_end = 12 + 16 * dir->size();
  // Copies the header and directory; the loop below patches the entries at their old places.
  Bytes out(ttf.begin(), ttf.begin() + std::ptrdiff_t(dir_end));
  std::vector<TableRecord> by_offset = *dir;
  std::stable_sort(by_offset.begin(), by_offset.end(),
                   [](const TableRecord& a, const TableRecord& b) { return a.offset < b.offset; });
  std::optional<std::size_t> head_at;
  for (const TableRecord& r : by_offset) {
    while (out.size() % 4) out.push_back(0);
    std::size_t at = out.size();
    if (r.tag == tag("name")) {
      out.insert(out.end(), new_name->begin(), new_name->end());
      // Only this table's bytes differ, so the other entries keep their checksums.
      put32(out, r.dir_at + 4, checksum(*new_name));
    } else {
      out.insert(out.end(), ttf.begin() + std::ptrdiff_t(r.offset), ttf.begin() + std::ptrdiff_t(r.offset + r.length));
    }
    if (r.tag == tag("head") && r.length >= 12) head_at = at;
    put32(out, r.dir_at + 8, std::uint32_t(at));
    // The length is taken before the next round adds padding, so it counts only the table's own
    // bytes.
    put32(out, r.dir_at + 12, std::uint32_t(out.size() - at));
  }
  while (out.size() % 4) out.push_back(0);
  if (head_at) {
    // The checksum field in head must be zero while the file is summed, and then makes the total
    // 0xB1B0AFBA. A sum of 0x10 stores 0xB1B0AFAA.
    put32(out, *head_at + 8, 0);
    put32(out, *head_at + 8, 0xB1B0AFBAu - checksum(out));
  }
  return out;
}

// Changes the first OS/2 table found. Both the directory and the table length are checked before
// the write, so a failure leaves the bytes as they were.
std::expected<void, std::string> set_width_class(std::span<std::uint8_t> ttf, std::uint16_t width_class) {
  auto dir = read_directory(ttf);
  if (!dir) return std::unexpected(dir.error());
  for (const TableRecord& r : *dir) {
    if (r.tag != tag("OS/2")) continue;
    if (r.length < 8) return std::unexpected("OS/2 table too short");
    // The width class follows three 16-bit fields, hence offset 6 and the minimum length of 8.
    ttf[r.offset + 6] = std::uint8_t(width_class >> 8);
    ttf[r.offset + 7] = std::uint8_t(width_class);
    return {};
  }
  return std::unexpected("the font has no OS/2 table");
}

}  // namespace kit
