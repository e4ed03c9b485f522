// The movie reader: the engine's reflected text form, TypeName{Field=value;...},
// with numbers, "strings", <vectors>, [lists] and nested objects. Movie files are
// outside input: every size, count and depth is bounded here.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/flash/FlashKitInternal.h"

namespace flashkit {
namespace {

// Node and Field contain one another. Node needs Field declared only by name, because a vector
// member may hold a type that is still incomplete; Field holds a Node by value and so has to
// follow the full Node.
struct Field;

// One parsed value. The kind says which members carry data: number for Number, text for Text, vec
// for Vector, children for List, and text plus fields for Object. The others stay at their
// defaults.
struct Node {
  enum Kind { Number, Text, Vector, List, Object };
  Kind kind = Number;
  double number = 0;
  std::string text;  // a string's value or an object's type name
  std::vector<double> vec;
  std::vector<Node> children;
  // Kept in file order with repeats included, since the reader checks no names; which fields are
  // known is decided later by MovieBuilder.
  std::vector<Field> fields;  // std::pair would need Node complete here
  int line = 1;
};

struct Field {
  std::string key;
  Node value;
};

// Recursive descent over the bytes with a single cursor, m_pos, that moves only forward. It checks
// the grammar and the size bounds but knows no movie fields. It keeps references to the input and
// to the error string, so both must outlive it.
class TextReader {
 public:
  TextReader(const std::string& bytes, std::string* error) : m_s(bytes), m_error(error) {}

  bool ReadTop(Node* out) {
    SkipSpace();
    if (!ReadValue(out, 0)) return false;
    SkipSpace();
    // A file holds exactly one top value; after it, only white space and // comments may remain.
    if (m_pos != m_s.size()) return Fail("text after the movie");
    return true;
  }
  // Returns false so that callers can write return Fail(...). The first message is kept and later
  // ones are dropped, which is why the error string has to be empty when reading starts.
  bool Fail(const std::string& what) {
    if (m_error->empty()) *m_error = "line " + std::to_string(Line()) + ": " + what;
    return false;
  }
  // Values read so far across the whole tree, not per level; ReadValue tests it against
  // kMaxValues. A vector counts as one value however many numbers it holds.
  size_t nodes = 0;

 private:
  // Counted afresh from the start of the text up to the cursor. That is linear in the file size,
  // but Fail asks for it only when it writes a message, so normal reading carries no line
  // bookkeeping.
  int Line() const {
    int line = 1;
    for (size_t i = 0; i < m_pos && i < m_s.size(); ++i) line += m_s[i] == '\n';
    return line;
  }
  void SkipSpace() {
    while (m_pos < m_s.size()) {
      const char c = m_s[m_pos];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        // A // comment runs up to its newline, which the next pass of the outer loop takes as
        // space. A lone slash is left in place for the caller to refuse.
        ++m_pos;
      } else if (c == '/' && m_pos + 1 < m_s.size() && m_s[m_pos + 1] == '/') {
        while (m_pos < m_s.size() && m_s[m_pos] != '\n') ++m_pos;
      } else {
        break;
      }
    }
  }
  // Skips space first and then looks without consuming, so a caller that gets true still has to
  // advance m_pos itself. At the end of the text it returns false.
  bool Peek(char c) {
    SkipSpace();
    return m_pos < m_s.size() && m_s[m_pos] == c;
  }
  bool Expect(char c) {
    if (!Peek(c)) {
      if (m_pos >= m_s.size()) return Fail(std::string("the text ends where '") + c + "' belongs");
      return Fail(std::string("'") + c + "' expected, found '" + m_s[m_pos] + "'");
    }
    ++m_pos;
    return true;
  }
  static bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // A digit may come first here, so a field name can start with one. An object's type name cannot,
  // because ReadValue sends a leading digit to ReadNumber.
  bool ReadName(std::string* out) {
    SkipSpace();
    const size_t start = m_pos;
    while (m_pos < m_s.size() && IsNameChar(m_s[m_pos])) ++m_pos;
    if (m_pos == start) {
      if (m_pos >= m_s.size()) return Fail("the text ends where a name belongs");
      return Fail(std::string("a name expected, found '") + m_s[m_pos] + "'");
    }
    out->assign(m_s, start, m_pos - start);
    return true;
  }
  bool ReadNumber(double* out) {
    SkipSpace();
    if (m_pos >= m_s.size()) return Fail("the text ends where a number belongs");
    const size_t start = m_pos;
    if (m_pos < m_s.size() && (m_s[m_pos] == '-' || m_s[m_pos] == '+')) ++m_pos;
    // The 0x form is taken by hand so that it can be held to 8 digits, which fit 32 bits and
    // convert to a double exactly. 0xFF800000 gives 4286578688, and a leading minus negates the
    // result.
    if (m_pos + 1 < m_s.size() && m_s[m_pos] == '0' &&
        (m_s[m_pos + 1] == 'x' || m_s[m_pos + 1] == 'X')) {
      m_pos += 2;
      const size_t digits = m_pos;
      while (m_pos < m_s.size() && std::isxdigit(static_cast<unsigned char>(m_s[m_pos]))) ++m_pos;
      if (m_pos == digits || m_pos - digits > 8) return Fail("a bad hexadecimal number");
      *out = double(std::strtoul(m_s.substr(digits, m_pos - digits).c_str(), nullptr, 16));
      if (m_s[start] == '-') *out = -*out;
      return true;
    }
    // A sign is part of the number only straight after an exponent letter: 1e-5 is one number,
    // while <3-4> stops at the minus and reads as 3 and then -4. Looking back one character is in
    // range because a leading sign has already been consumed.
    while (m_pos < m_s.size() && (std::isdigit(static_cast<unsigned char>(m_s[m_pos])) ||
                                  m_s[m_pos] == '.' || m_s[m_pos] == 'e' || m_s[m_pos] == 'E' ||
                                  ((m_s[m_pos] == '-' || m_s[m_pos] == '+') &&
                                   (m_s[m_pos - 1] == 'e' || m_s[m_pos - 1] == 'E'))))
      ++m_pos;
    const std::string text = m_s.substr(start, m_pos - start);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod must use up the whole run of characters. 1.2.3 or a lone minus therefore fails here
    // instead of being cut to its valid beginning.
    if (text.empty() || end != text.c_str() + text.size()) {
      if (m_pos < m_s.size() && text.empty())
        return Fail(std::string("a value expected, found '") + m_s[m_pos] + "'");
      return Fail("not a number: '" + text + "'");
    }
    // An exponent too large for a double comes back from strtod as infinity, for example 1e999.
    // Stopping it here means the builder's range checks and integer casts see finite values.
    if (!std::isfinite(value)) return Fail("a number out of range: '" + text + "'");
    *out = value;
    return true;
  }
  // Only the space before the opening quote is skipped. Inside the quotes newlines and // are
  // plain content, and the escapes are \n, \t, \" and \\. The limit counts bytes after unescaping,
  // and a text of exactly that length still fits.
  bool ReadString(std::string* out, size_t limit) {
    if (!Expect('"')) return false;
    out->clear();
    while (true) {
      if (m_pos >= m_s.size()) return Fail("a string without its closing quote");
      char c = m_s[m_pos++];
      if (c == '"') break;
      if (c == '\\') {
        if (m_pos >= m_s.size()) return Fail("a string without its closing quote");
        c = m_s[m_pos++];
        if (c == 'n') c = '\n';
        else if (c == 't') c = '\t';
        else if (c != '"' && c != '\\') return Fail(std::string("an unknown escape '\\") + c + "'");
      }
      if (out->size() >= limit) return Fail("a text over " + std::to_string(limit / 1024) + " KiB");
      out->push_back(c);
    }
    return true;
  }
  // Picks the form from the first character and calls itself for list entries and field values.
  // The top value has depth 0 and depth 16 is still accepted, so the depth test also bounds the
  // recursion on the call stack.
  bool ReadValue(Node* out, int depth) {
    if (depth > kMaxNesting) return Fail("nesting deeper than " + std::to_string(kMaxNesting));
    // Values bound the tree's memory: 10,000 items of up to 19 values each fit.
    if (++nodes > kMaxValues) return Fail("more than " + std::to_string(kMaxValues) + " values");
    SkipSpace();
    out->line = 0;
    if (m_pos >= m_s.size()) return Fail("the text ends where a value belongs");
    const char c = m_s[m_pos];
    if (c == '"') {
      out->kind = Node::Text;
      // Depth 1 means a direct field of the top object, which is where Script sits, so such
      // strings get the larger limit. A bitmap's Pixels string lies at depth 3 and gets 64 KiB,
      // which at 8 digits a pixel makes at most 8192 pixels, such as 1024 by 8.
      return ReadString(&out->text, depth == 1 ? kMaxScript : kMaxText);
    }
    if (c == '<') {
      ++m_pos;
      out->kind = Node::Vector;
      while (!Peek('>')) {
        if (out->vec.size() >= 8) return Fail("a vector of more than 8 numbers");
        double v = 0;
        if (!ReadNumber(&v)) return false;
        out->vec.push_back(v);
        // The comma is optional, so <1 2> equals <1,2>. Text that ends inside the vector is caught
        // by ReadNumber on the next pass.
        if (Peek(',')) ++m_pos;
      }
      ++m_pos;
      return true;
    }
    if (c == '[') {
      ++m_pos;
      out->kind = Node::List;
      while (!Peek(']')) {
        if (m_pos >= m_s.size()) return Fail("a list without its closing ']'");
        out->children.emplace_back();
        // The reference to the new child stays valid during the call, because the recursion adds
        // to that child's own vectors and not to this one.
        if (!ReadValue(&out->children.back(), depth + 1)) return false;
        if (Peek(',') || Peek(';')) ++m_pos;
      }
      ++m_pos;
      return true;
    }
    // Any bare word is taken as an object's type name, so true or nan ends in an error for the
    // missing brace. Numbers, including those with a sign, fall through to the end of the
    // function.
    if (IsNameChar(c) && !std::isdigit(static_cast<unsigned char>(c))) {
      out->kind = Node::Object;
      if (!ReadName(&out->text)) return false;
      if (!Expect('{')) return false;
      while (!Peek('}')) {
        std::string field;
        if (!ReadName(&field)) return false;
        if (!Expect('=')) return false;
        Node value;
        if (!ReadValue(&value, depth + 1)) return false;
        out->fields.push_back(Field{std::move(field), std::move(value)});
        if (Peek(';') || Peek(',')) ++m_pos;
      }
      ++m_pos;
      return true;
    }
    out->kind = Node::Number;
    return ReadNumber(&out->number);
  }

  const std::string& m_s;
  size_t m_pos = 0;
  std::string* m_error;
};

// Converts the tree to a movie, naming the first field that does not fit.
class MovieBuilder {
 public:
  explicit MovieBuilder(std::string* error) : m_error(error) {}

  bool Fail(const std::string& what) {
    if (m_error->empty()) *m_error = what;
    return false;
  }
  bool Number(const Node& n, const char* field, double* out) {
    if (n.kind != Node::Number) return Fail(std::string(field) + ": a number expected");
    *out = n.number;
    return true;
  }
  bool Float(const Node& n, const char* field, float* out) {
    double d = 0;
    if (!Number(n, field, &d)) return false;
    if (std::fabs(d) > 1e7)
      return Fail(std::string(field) + ": out of range: " + std::to_string(d));
    *out = float(d);
    return true;
  }
  // The range is tested on the double before the cast, since casting a value outside int32_t is
  // undefined. Both ends are allowed, and a fraction such as 2.5 is refused, not rounded.
  bool Int(const Node& n, const char* field, int32_t* out, int32_t lo, int32_t hi) {
    double d = 0;
    if (!Number(n, field, &d)) return false;
    if (d < lo || d > hi || d != std::floor(d))
      return Fail(std::string(field) + ": out of range: " + FormatNumber(d));
    *out = int32_t(d);
    return true;
  }
  bool Str(const Node& n, const char* field, std::string* out) {
    if (n.kind != Node::Text) return Fail(std::string(field) + ": a string expected");
    *out = n.text;
    return true;
  }
  // Accepts 0 to 0xFFFFFFFF, the full 32 bits. A double holds all of those values exactly, so no
  // bits are lost on the way from the text.
  bool Color(const Node& n, const char* field, GColor* out) {
    double d = 0;
    if (!Number(n, field, &d)) return false;
    if (d < 0 || d > 4294967295.0)
      return Fail(std::string(field) + ": not a colour: " + FormatNumber(d));
    *out = GColor(d);
    return true;
  }
  // The count must match exactly. Limiting the size to 1e7 also means that callers can cast the
  // results to int32_t without overflow.
  bool Vec(const Node& n, const char* field, size_t count, float* out) {
    if (n.kind != Node::Vector || n.vec.size() != count)
      return Fail(std::string(field) + ": a vector of " + std::to_string(count) + " expected");
    for (size_t i = 0; i < count; ++i) {
      if (std::fabs(n.vec[i]) > 1e7) return Fail(std::string(field) + ": out of range");
      out[i] = float(n.vec[i]);
    }
    return true;
  }
  // Ten significant digits are enough to print the largest 32-bit value, 4294967295, in full, and
  // whole numbers come out without the trailing zeros of std::to_string.
  static std::string FormatNumber(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", d);
    return buf;
  }

  // The type name settles the kind before the fields are read, because several keys are valid for
  // some kinds only. Fields may come in any order, so rules that need the finished item wait until
  // after the loop.
  bool Item(const Node& n, MovieItem* item) {
    if (n.kind != Node::Object) return Fail("an item that is not an object");
    if (n.text == "Rect") item->kind = MovieItem::Rect;
    else if (n.text == "Image") item->kind = MovieItem::Image;
    else if (n.text == "Text") item->kind = MovieItem::Text;
    else if (n.text == "Bar") item->kind = MovieItem::Bar;
    else return Fail("unknown item '" + n.text + "'");
    for (const auto& [key, v] : n.fields) {
      const char* f = key.c_str();
      bool ok = true;
      float pair[2] = {0, 0}, quad[4] = {0, 0, 0, 0};
      if (key == "Name") ok = Str(v, f, &item->name);
      else if (key == "Pos") ok = Vec(v, f, 2, pair), item->x = pair[0], item->y = pair[1];
      else if (key == "Size" && item->kind != MovieItem::Text)
        ok = Vec(v, f, 2, pair), item->w = pair[0], item->h = pair[1];
      else if (key == "Color") ok = Color(v, f, &item->color);
      else if (key == "Gradient" && item->kind == MovieItem::Rect) {
        // The first colour goes into the same member as Color, so when an item has both fields,
        // the later one in the file decides it.
        ok = v.kind == Node::List && v.children.size() == 2 &&
             Color(v.children[0], f, &item->color) && Color(v.children[1], f, &item->color2);
        if (!ok) return Fail("Gradient: two colours expected");
        item->gradient = true;
      } else if (key == "Visible") ok = Str(v, f, &item->visible);
      else if (key == "Shift") {
        if (v.kind != Node::List || v.children.size() != 2)
          return Fail("Shift: [variable, <dx,dy>] expected");
        ok = Str(v.children[0], f, &item->shift) && Vec(v.children[1], f, 2, pair);
        item->shiftX = pair[0], item->shiftY = pair[1];
      } else if (key == "Frames") {
        ok = Vec(v, f, 2, pair);
        if (ok && (pair[0] < 0 || pair[1] < -1 || pair[0] > kMaxFrames || pair[1] > kMaxFrames))
          return Fail("Frames: out of range");
        // Fractions are cut towards zero, and a last frame of -1 passes through as the mark for no
        // end. This also runs when Vec has failed; ok then ends the read below.
        item->firstFrame = int32_t(pair[0]), item->lastFrame = int32_t(pair[1]);
      } else if (key == "Blend") ok = Int(v, f, &item->blend, 0, 14);
      else if (key == "Mask") {
        ok = Vec(v, f, 4, quad);
        item->masked = true;
        // The file gives position and size while the rectangle is filled with two corners:
        // <10,20,30,40> becomes 10, 20, 40, 60.
        item->mask = GRectF{quad[0], quad[1], quad[0] + quad[2], quad[1] + quad[3]};
      } else if (key == "Var" && (item->kind == MovieItem::Text || item->kind == MovieItem::Bar))
        ok = Str(v, f, &item->var);
      else if (key == "Text" && item->kind == MovieItem::Text) ok = Str(v, f, &item->text);
      else if (key == "Font" && item->kind == MovieItem::Text) ok = Str(v, f, &item->font);
      else if (key == "Size" && item->kind == MovieItem::Text) {
        int32_t s = 0;
        // Size means a single whole number for a Text and a pair for the other kinds. The earlier
        // Size branch excludes Text, so the key gets here.
        ok = Int(v, f, &s, 4, 128);
        item->size = float(s);
      } else if (key == "Width" && item->kind == MovieItem::Text) ok = Float(v, f, &item->w);
      else if (key == "Html" && item->kind == MovieItem::Text) {
        int32_t b = 0;
        ok = Int(v, f, &b, 0, 1);
        item->html = b != 0;
      } else if (key == "Align" && item->kind == MovieItem::Text)
        ok = Int(v, f, &item->align, 0, 2);
      else if (key == "Src" && item->kind == MovieItem::Image) ok = Str(v, f, &item->src);
      else if (key == "Max" && item->kind == MovieItem::Bar) {
        ok = Float(v, f, &item->maxValue);
        // Tested after the conversion to float, because a tiny positive number such as 1e-60 turns
        // into 0 there and has to be refused too.
        if (ok && !(item->maxValue > 0))
          return Fail("Max: out of range: " + FormatNumber(item->maxValue));
      } else return Fail(n.text + ": unknown field '" + key + "'");
      if (!ok) return false;
    }
    if (item->kind == MovieItem::Image && item->src.empty()) return Fail("Image: no Src");
    // Covers Size and a text's Width in one place, since both end up in w and h.
    if (item->w < 0 || item->h < 0) return Fail(n.text + ": a negative size");
    return true;
  }

  bool Movie(const Node& top, MovieData* m) {
    if (top.kind != Node::Object || top.text != "Movie") return Fail("the file is not a Movie");
    // Stage is the one required field; the flag records that it was seen.
    bool stage = false;
    for (const auto& [key, v] : top.fields) {
      const char* f = key.c_str();
      if (key == "Name") {
        if (!Str(v, f, &m->name)) return false;
      } else if (key == "Stage") {
        if (v.kind != Node::Vector || v.vec.size() != 2)
          return Fail("Stage: a vector of 2 expected");
        for (double d : v.vec)
          if (d < 1 || d > kMaxStageSide || d != std::floor(d))
            return Fail("Stage: out of range: " + FormatNumber(d));
        m->width = int32_t(v.vec[0]), m->height = int32_t(v.vec[1]);
        stage = true;
      } else if (key == "Frames") {
        if (!Int(v, f, &m->frames, 1, kMaxFrames)) return false;
      } else if (key == "Labels") {
        if (v.kind != Node::List) return Fail("Labels: a list expected");
        for (const Node& l : v.children) {
          std::string name;
          // -1 stands for a Frame not given. Int accepts nothing below 0, so the test after the
          // loop can tell a missing frame from frame 0.
          int32_t frame = -1;
          if (l.kind != Node::Object || l.text != "Label") return Fail("Labels: a Label expected");
          for (const auto& [lk, lv] : l.fields) {
            if (lk == "Name") {
              if (!Str(lv, "Name", &name)) return false;
            } else if (lk == "Frame") {
              if (!Int(lv, "Frame", &frame, 0, kMaxFrames)) return false;
            } else return Fail("Label: unknown field '" + lk + "'");
          }
          if (name.empty() || frame < 0) return Fail("Label: a Name and a Frame expected");
          if (!m->labels.emplace(name, frame).second) return Fail("label '" + name + "' twice");
        }
      } else if (key == "Items") {
        if (v.kind != Node::List) return Fail("Items: a list expected");
        if (v.children.size() > kMaxItems)
          return Fail("Items: more than " + std::to_string(kMaxItems) + ": " +
                      std::to_string(v.children.size()));
        // Sized once after the count check, then filled in place, so items keep their file order.
        m->items.resize(v.children.size());
        for (size_t i = 0; i < v.children.size(); ++i)
          if (!Item(v.children[i], &m->items[i])) return false;
      } else if (key == "Bitmaps") {
        if (v.kind != Node::List) return Fail("Bitmaps: a list expected");
        for (const Node& b : v.children) {
          MovieBitmap bitmap;
          std::string hex;
          float size[2] = {0, 0};
          if (b.kind != Node::Object || b.text != "Bitmap")
            return Fail("Bitmaps: a Bitmap expected");
          for (const auto& [bk, bv] : b.fields) {
            if (bk == "Name") {
              if (!Str(bv, "Name", &bitmap.name)) return false;
            } else if (bk == "Size") {
              if (!Vec(bv, "Size", 2, size)) return false;
            } else if (bk == "Pixels") {
              if (!Str(bv, "Pixels", &hex)) return false;
            } else return Fail("Bitmap: unknown field '" + bk + "'");
          }
          // Checked before the casts and the multiplication, so the pixel count stays within 1024
          // * 1024. Omitting Size leaves 0 by 0, which fails here as well.
          if (size[0] < 1 || size[1] < 1 || size[0] > kMaxBitmapSide || size[1] > kMaxBitmapSide)
            return Fail("Bitmap " + bitmap.name + ": size out of range");
          bitmap.width = int32_t(size[0]), bitmap.height = int32_t(size[1]);
          const size_t count = size_t(bitmap.width) * size_t(bitmap.height);
          // Eight hexadecimal digits a pixel with no separators, so a 2 by 2 bitmap needs exactly
          // 32 characters. With the length settled, the loop below can cut out words without
          // bounds checks.
          if (hex.size() != count * 8)
            return Fail("Bitmap " + bitmap.name + ": " + std::to_string(count) +
                        " pixels expected");
          bitmap.pixels.resize(count);
          for (size_t p = 0; p < count; ++p) {
            char* end = nullptr;
            const std::string word = hex.substr(p * 8, 8);
            bitmap.pixels[p] = uint32_t(std::strtoul(word.c_str(), &end, 16));
            // strtoul stops at the first character it cannot use, so a word like 00GG0000 leaves
            // end short of the eighth character and is refused.
            if (end != word.c_str() + 8)
              return Fail("Bitmap " + bitmap.name + ": not hexadecimal: " + word);
          }
          m->bitmaps.push_back(std::move(bitmap));
        }
      } else if (key == "Fonts") {
        if (v.kind != Node::List) return Fail("Fonts: a list expected");
        for (const Node& fn : v.children) {
          MovieFont font;
          if (fn.kind != Node::Object || fn.text != "Font") return Fail("Fonts: a Font expected");
          for (const auto& [fk, fv] : fn.fields) {
            if (fk == "Name") {
              if (!Str(fv, "Name", &font.name)) return false;
            } else if (fk == "File") {
              if (!Str(fv, "File", &font.file)) return false;
            } else return Fail("Font: unknown field '" + fk + "'");
          }
          // A font names a file of the system's font folder, never a path.
          if (font.file.empty() || font.file.find_first_of("/\\") != std::string::npos ||
              font.file.find("..") != std::string::npos)
            return Fail("Font: a bad file name: '" + font.file + "'");
          m->fonts.push_back(std::move(font));
        }
      } else if (key == "Script") {
        if (!Str(v, f, &m->script)) return false;
      } else {
        return Fail("Movie: unknown field '" + key + "'");
      }
    }
    if (!stage) return Fail("Movie: no Stage");
    // Done last because Frames may follow Labels in the file. Frames count from 0, so a movie of
    // 10 frames takes labels on 0 to 9.
    for (const auto& [label, frame] : m->labels)
      if (frame >= m->frames)
        return Fail("label '" + label + "' past the last frame: " + std::to_string(frame));
    return true;
  }

 private:
  std::string* m_error;
};

}  // namespace

bool ReadMovie(const std::string& bytes, MovieData* out, std::string* error) {
  // Both passes write a message only into an empty string, so text left from an earlier call would
  // hide the new error.
  error->clear();
  if (bytes.size() > kMaxFileBytes) {
    *error = "a file over " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    return false;
  }
  Node top;
  TextReader reader(bytes, error);
  if (!reader.ReadTop(&top)) return false;
  MovieBuilder builder(error);
  *out = MovieData();
  // The builder fills the movie as it goes. When it fails, the output holds the fields read up to
  // then and should not be used; when the text itself does not parse, the output is left
  // untouched.
  return builder.Movie(top, out);
}

}  // namespace flashkit
