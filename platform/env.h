#pragma once
// Every environment variable the program reads, and the two it sets for the
// window library, in one table. Code names a variable by its constant here,
// never by a string of its own, so that the code, this table and the list in
// README.md stay the same (tests/platform/env_test.cpp holds them together).
//
// Each is read where it is used, at the time the reader says; none is read on
// the audio thread or inside the crash handler.
namespace env {

// The program's own: a language override and four aids for tests and
// development.
inline constexpr char kLang[] = "QRNC_LANG";
inline constexpr char kTextCheck[] = "QRNC_TEXTCHECK";
inline constexpr char kTestOpen[] = "QRNC_TEST_OPEN";
inline constexpr char kChainNoClients[] = "QRNS2_CHAIN_NOCLIENTS";
inline constexpr char kLadspaPlugin[] = "QRNC_LADSPA_PLUGIN";

// The desktop's.
inline constexpr char kConfigHome[] = "XDG_CONFIG_HOME";
inline constexpr char kHome[] = "HOME";
inline constexpr char kLanguage[] = "LANGUAGE";
inline constexpr char kLcAll[] = "LC_ALL";
inline constexpr char kLcMessages[] = "LC_MESSAGES";
inline constexpr char kLangC[] = "LANG";
inline constexpr char kRuntimeDir[] = "XDG_RUNTIME_DIR";
inline constexpr char kTmpDir[] = "TMPDIR";
inline constexpr char kCurrentDesktop[] = "XDG_CURRENT_DESKTOP";
inline constexpr char kSessionType[] = "XDG_SESSION_TYPE";
inline constexpr char kDisplay[] = "DISPLAY";
inline constexpr char kSessionBus[] = "DBUS_SESSION_BUS_ADDRESS";
inline constexpr char kLadspaPath[] = "LADSPA_PATH";
inline constexpr char kDataHome[] = "XDG_DATA_HOME";
inline constexpr char kDataDirs[] = "XDG_DATA_DIRS";

// The packaging's: Snap, Flatpak, AppImage.
inline constexpr char kSnap[] = "SNAP";
inline constexpr char kSnapName[] = "SNAP_NAME";
inline constexpr char kSnapRevision[] = "SNAP_REVISION";
inline constexpr char kSnapRealHome[] = "SNAP_REAL_HOME";
inline constexpr char kFlatpakId[] = "FLATPAK_ID";
inline constexpr char kAppDir[] = "APPDIR";
inline constexpr char kAppImage[] = "APPIMAGE";

// The window library's (SDL reads them itself as well).
inline constexpr char kSdlVideoDriver[] = "SDL_VIDEODRIVER";
inline constexpr char kSdlRenderDriver[] = "SDL_RENDER_DRIVER";
inline constexpr char kSdlWmClass[] = "SDL_VIDEO_X11_WMCLASS";

struct Variable {
  const char* name;
  const char* reader;  // where it is read
  const char* use;
};

inline constexpr Variable kVariables[] = {
    {kLang, "platform/paths.cpp", "interface language (\"de\", \"pt_BR\"); wins over LANGUAGE, LC_ALL, LC_MESSAGES, LANG"},
    {kTextCheck, "gfx/check.cpp", "a file that the text-overlap checker appends clipped and overlapping texts to; read once"},
    {kTestOpen, "ui/frame.cpp", "opens one layer after the start: save, presets, devices or languages (screenshots)"},
    {kChainNoClients, "audio/chain.cpp", "set: the chain does not read the server's client list; read once"},
    {kLadspaPlugin, "audio/filter.cpp",
     "the limiter plugin for PulseAudio's LADSPA sink, instead of looking for it; empty: none (our own streams)"},
    {kConfigHome, "platform/paths.cpp", "configuration directory ($XDG_CONFIG_HOME/Brimwall)"},
    {kHome, "platform/paths.cpp, platform/autostart.cpp, audio/routing.cpp",
     "configuration directory without XDG_CONFIG_HOME; autostart folder; desktop entries without XDG_DATA_HOME"},
    {kLanguage, "platform/paths.cpp", "interface language, after QRNC_LANG"},
    {kLcAll, "platform/paths.cpp", "interface language, after LANGUAGE"},
    {kLcMessages, "platform/paths.cpp", "interface language, after LC_ALL"},
    {kLangC, "platform/paths.cpp", "interface language, last"},
    {kRuntimeDir, "platform/crash_handler.cpp, platform/session_bus.cpp",
     "where a crash before the log is open is reported; the session bus's socket \"bus\" there"},
    {kTmpDir, "platform/crash_handler.cpp", "the same without XDG_RUNTIME_DIR"},
    {kCurrentDesktop, "platform/crash_handler.cpp", "the desktop named in a crash report"},
    {kSessionType, "platform/crash_handler.cpp", "the session type named in a crash report"},
    {kDisplay, "shell/window.cpp", "set: the window is pinned to X11"},
    {kSessionBus, "platform/session_bus.cpp",
     "the session bus (tray icon, control object, brimwall ctl); unset: XDG_RUNTIME_DIR/bus, else no bus"},
    {kLadspaPath, "audio/filter.cpp", "folders (separated by \":\") where the limiter plugin for PulseAudio's LADSPA sink is looked for"},
    {kDataHome, "audio/routing.cpp", "desktop entries (the name of another effects program before the limiter)"},
    {kDataDirs, "audio/routing.cpp", "the same after XDG_DATA_HOME"},
    {kSnap, "platform/paths.cpp, platform/autostart.cpp, audio/routing.cpp",
     "inside a Snap: package kind, autostart folder, the hint when the server refuses our sink"},
    {kSnapName, "platform/autostart.cpp", "the autostart command inside a Snap"},
    {kSnapRevision, "app/main.cpp, ui/settings_panel.cpp, platform/crash_handler.cpp",
     "revision in the version line, the about panel and a crash report"},
    {kSnapRealHome, "platform/autostart.cpp", "autostart folder outside a Snap's own home"},
    {kFlatpakId, "platform/paths.cpp, platform/autostart.cpp", "inside a Flatpak: package kind, autostart command"},
    {kAppDir, "platform/paths.cpp", "inside an AppImage: package kind"},
    {kAppImage, "platform/autostart.cpp", "the AppImage's file, for the autostart command"},
    {kSdlVideoDriver, "shell/window.cpp", "a video driver chosen by the user; otherwise set to x11 while DISPLAY is set; SDL's offscreen and "
     "dummy drivers are used only when named here"},
    {kSdlRenderDriver, "shell/renderer.cpp", "a renderer chosen by the user (logged)"},
    {kSdlWmClass, "shell/window.cpp", "set to brimwall unless already set (the window's class)"},
};

}  // namespace env
