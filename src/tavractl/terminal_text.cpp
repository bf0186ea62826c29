#include "terminal_text.h"

#include "tavra/control_escape.h"
#include "tavra/platform/unicode.h"

namespace tavra::ctl {
namespace {

bool isEscapedByte(unsigned char byte) noexcept {
  return (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
}

// The length of the UTF-8 character a byte begins: 1 for ASCII, 2 to 4 for a lead byte, 0 for a
// byte that begins none (a continuation byte, or one that UTF-8 never uses).
std::size_t sequenceLength(unsigned char byte) noexcept {
  if (byte < 0x80) return 1;
  if (byte >= 0xC2 && byte <= 0xDF) return 2;
  if (byte >= 0xE0 && byte <= 0xEF) return 3;
  if (byte >= 0xF0 && byte <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may follow `begun` in a well-formed character: no overlong form, no surrogate,
// nothing beyond U+10FFFF.
bool continues(std::string_view begun, unsigned char byte) noexcept {
  if (begun.size() == 1) {
    switch (static_cast<unsigned char>(begun.front())) {
      case 0xE0:
        return byte >= 0xA0 && byte <= 0xBF;
      case 0xED:
        return byte >= 0x80 && byte <= 0x9F;
      case 0xF0:
        return byte >= 0x90 && byte <= 0xBF;
      case 0xF4:
        return byte >= 0x80 && byte <= 0x8F;
      default:
        break;
    }
  }
  return byte >= 0x80 && byte <= 0xBF;
}

char32_t codePointOf(std::string_view character) noexcept {
  const auto lead = static_cast<unsigned char>(character.front());
  char32_t codePoint = character.size() == 2   ? lead & 0x1Fu
                       : character.size() == 3 ? lead & 0x0Fu
                                               : lead & 0x07u;
  for (std::size_t i = 1; i < character.size(); ++i) {
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(character[i]) & 0x3Fu);
  }
  return codePoint;
}

// Bytes that make no character, each spelled as a byte.
void appendBytes(std::string& out, std::string_view bytes) {
  for (const char byte : bytes) appendByteEscape(out, static_cast<unsigned char>(byte));
}

// A whole character of two bytes or more, as it is or spelled out.
void appendCharacter(std::string& out, std::string_view character) {
  const char32_t codePoint = codePointOf(character);
  if (codePoint <= 0x9F || unicode::isInvisible(codePoint)) {
    appendControlEscape(out, codePoint);
  } else {
    out.append(character);
  }
}

}  // namespace

TerminalTextBuffer::~TerminalTextBuffer() {
  putHeldBytes();
}

bool TerminalTextBuffer::send(std::string_view bytes) {
  if (bytes.empty()) return true;
  return target_->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size())) ==
         static_cast<std::streamsize>(bytes.size());
}

bool TerminalTextBuffer::putHeldBytes() {
  if (held_.empty()) return true;
  std::string spelled;
  appendBytes(spelled, held_);
  held_.clear();
  return send(spelled);
}

bool TerminalTextBuffer::put(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char given : bytes) {
    const auto byte = static_cast<unsigned char>(given);
    if (!held_.empty()) {
      if (continues(held_, byte)) {
        held_ += given;
        if (held_.size() == sequenceLength(static_cast<unsigned char>(held_.front()))) {
          appendCharacter(out, held_);
          held_.clear();
        }
        continue;
      }
      // Broken off: what was held is no character; the byte is looked at afresh.
      appendBytes(out, held_);
      held_.clear();
    }
    switch (sequenceLength(byte)) {
      case 1:
        if (isEscapedByte(byte)) {
          appendControlEscape(out, byte);
        } else {
          out += given;
        }
        break;
      case 0:
        appendByteEscape(out, byte);
        break;
      default:
        held_ += given;
        break;
    }
  }
  return send(out);
}

TerminalTextBuffer::int_type TerminalTextBuffer::overflow(int_type character) {
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(0);
  const char byte = traits_type::to_char_type(character);
  return put(std::string_view(&byte, 1)) ? character : traits_type::eof();
}

std::streamsize TerminalTextBuffer::xsputn(const char* bytes, std::streamsize count) {
  if (count <= 0) return 0;
  return put(std::string_view(bytes, static_cast<std::size_t>(count))) ? count : 0;
}

int TerminalTextBuffer::sync() {
  if (!putHeldBytes()) return -1;
  return target_->pubsync();
}

bool TerminalTextBuffer::writeVerbatim(std::string_view bytes) {
  return putHeldBytes() && send(bytes);
}

TerminalText::TerminalText(std::ostream& stream)
    : stream_(stream), original_(stream.rdbuf()), buffer_(original_) {
  // rdbuf() would clear the stream's state; the state stays as it was.
  const std::ios::iostate state = stream_.rdstate();
  stream_.rdbuf(&buffer_);
  stream_.clear(state);
}

TerminalText::~TerminalText() {
  stream_.flush();
  const std::ios::iostate state = stream_.rdstate();
  stream_.rdbuf(original_);
  stream_.clear(state);
}

void writeVerbatim(std::ostream& out, std::string_view bytes) {
  auto* text = dynamic_cast<TerminalTextBuffer*>(out.rdbuf());
  if (text == nullptr) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } else if (!text->writeVerbatim(bytes)) {
    out.setstate(std::ios::badbit);
  }
}

}  // namespace tavra::ctl
