#include "host_stub.h"

#include "ui/host.h"

namespace hoststub {

Host& host() {
  static Host h;
  return h;
}
void reset() { host() = Host{}; }

}  // namespace hoststub

namespace ui::host {

using hoststub::host;

uint64_t ticks_ms() { return host().now_ms; }
void quit() { ++host().quits; }
void open_uri(const std::string& uri) { host().uris.push_back(uri); }
bool compact_framed() { return host().framed; }
void set_compact(bool compact, bool on_top) { host().compacts.emplace_back(compact, on_top); }
WindowState window_state() { return static_cast<WindowState>(host().state); }
void window_pos(int* x, int* y) {
  if (host().x < 0 && host().y < 0) return;  // no window: outputs untouched
  *x = host().x, *y = host().y;
}
void window_size(int* w, int* h) {
  if (host().w <= 0) return;
  *w = host().w, *h = host().h;
}
void resize_window(int w, int h, int min_w, int min_h) {
  host().resizes.push_back({w, h, min_w, min_h});
}

}  // namespace ui::host
