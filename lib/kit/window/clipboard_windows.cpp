#include <SDL.h>
#include <windows.h>

#include "kit/clipboard.hpp"

namespace kit {

namespace {

// The clipboard is open to one program at a time; another may hold it for a moment.
bool open_clipboard() {
  for (int i = 0; i < 10; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(5);
  }
  return false;
}

std::string utf8_of(const wchar_t* w, std::size_t n) {
  if (n == 0) return {};
  int len = WideCharToMultiByte(CP_UTF8, 0, w, int(n), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, w, int(n), out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace

// SDL puts the text on the clipboard as CF_UNICODETEXT, an empty text as a lone terminator.
void Clipboard::write_text(std::string text) {
  SDL_SetClipboardText(text.c_str());
  written_ = std::move(text);
}

// Without a CF_UNICODETEXT item there is no text; an item with nothing before its terminator
// is the empty text.
std::optional<std::string> Clipboard::read_text() const {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
  if (!open_clipboard()) return std::nullopt;
  std::optional<std::string> out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* w = static_cast<const wchar_t*>(GlobalLock(h))) {
      std::size_t cap = GlobalSize(h) / sizeof(wchar_t);
      std::size_t n = 0;
      while (n < cap && w[n] != 0) ++n;
      out = utf8_of(w, n);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

}  // namespace kit
