#pragma once
// The limiter plugin (ladspa/) loaded as the server's LADSPA sink loads it:
// dlopen, its one descriptor, one instance at 48 kHz with stereo ports and
// the key port set to this process's id (so it maps the region that
// audio::detail::filter opens for this process), activated.
#include <dlfcn.h>
#include <ladspa.h>
#include <unistd.h>

#include <vector>

namespace plugintest {

struct Host {
  void* lib = nullptr;
  const LADSPA_Descriptor* d = nullptr;
  LADSPA_Handle h = nullptr;
  LADSPA_Data key = 0;
  std::vector<float> in[2], out[2];

  bool open(const char* path, unsigned long max_frames) {
    lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto* get = lib ? reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(lib, "ladspa_descriptor")) : nullptr;
    d = get ? get(0) : nullptr;
    if (!d || !(h = d->instantiate(d, 48000))) return false;
    for (int c = 0; c < 2; ++c) {
      in[c].assign(max_frames, 0.0f);
      out[c].assign(max_frames, 0.0f);
      d->connect_port(h, static_cast<unsigned long>(c), in[c].data());
      d->connect_port(h, static_cast<unsigned long>(2 + c), out[c].data());
    }
    key = static_cast<LADSPA_Data>(getpid());
    d->connect_port(h, 4, &key);
    d->activate(h);
    return true;
  }
  void run(unsigned long frames) { d->run(h, frames); }
  ~Host() {
    if (h) d->cleanup(h);
    if (lib) dlclose(lib);
  }
};

}  // namespace plugintest
