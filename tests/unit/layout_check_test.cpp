// The layout check of tools/ on small trees: each include that goes up the
// order of the areas is named by path and line and fails the run; a tree whose
// includes all go down (the programs' entry files above everything) passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace layout_check_test {

using testing_support::Run_Result;
using testing_support::Temp_Dir;

namespace {

// A tree in which every area includes only what lies below it, the game
// carries the updater and the entry files include whatever they start.
void write_clean_tree(const Temp_Dir& d) {
  d.write("src/platform/fs.h", "#pragma once\n#include <string>\n");
  d.write("src/core/core_log.h", "#pragma once\n#include \"platform/fs.h\"\n");
  d.write("src/gpu/gpu.cpp", "#include \"core/core_log.h\"\n#include \"platform/fs.h\"\n");
  d.write("src/render/renderer.h", "#pragma once\n#include \"gpu/gpu.h\"\n");
  d.write("src/terrain/terrain_params.h", "#pragma once\n#include \"core/core_log.h\"\n");
  d.write("src/world/scene_system.h", "#pragma once\n#include \"terrain/terrain_params.h\"\n");
  d.write("src/flight/flight_ship.h", "#pragma once\n#include \"world/scene_system.h\"\n");
  d.write("src/net/net_link.cpp", "#include \"flight/flight_ship.h\"\n#include \"platform/fs.h\"\n");
  d.write("src/view/scene_gpu.cpp", "#include \"render/renderer.h\"\n#include \"net/net_link.h\"\n");
  d.write("src/audio/sounds.cpp", "#include \"core/core_log.h\"\n");
  d.write("src/ui/status_panel.cpp",
          "#include \"ui/status_panel.h\"\n#include \"view/scene_gpu.h\"\n#include \"audio/sounds.h\"\n"
          "#include <SDL.h>\n#include \"clay.h\"\n");
  d.write("src/game/app.cpp", "#include \"update/updater.h\"\n#include \"ui/status_panel.h\"\n");
  d.write("src/game/main.cpp", "#include \"game/app.h\"\n#include \"headless/gates.h\"\n");
  d.write("src/headless/gates.cpp", "#include \"game/game_loop.h\"\n#include \"render/renderer.h\"\n");
  d.write("src/update/updater.cpp", "#include \"core/core_log.h\"\n#include \"platform/fs.h\"\n");
  d.write("src/launcher/launcher_ui.cpp", "#include \"update/updater.h\"\n");
  d.write("src/launcher/launcher_main.cpp", "#include \"launcher/launcher_ui.h\"\n#include \"game/app.h\"\n");
  d.write("src/ui/notes.txt", "#include \"game/app.h\"\n");  // not a source file
}

Run_Result run_check(const Temp_Dir& d) {
  return testing_support::run_program("/usr/bin/python3",
                                      {testing_support::source_dir() + "/tools/layout_check.py", d.path()});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

}  // namespace

TEST(LayoutCheck, PassesOnACleanTree) {
  Temp_Dir d;
  write_clean_tree(d);
  const Run_Result r = run_check(d);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "layout check: every include follows the order\n");
}

// One include planted in the clean tree at a time: the run fails and names
// that file and line, and nothing else.
TEST(LayoutCheck, FailsOnAnUpwardInclude) {
  struct Case {
    const char* file;
    const char* text;
    const char* named;  // the offence line the check prints
  };
  const std::vector<Case> cases = {
      {"src/ui/shell.cpp", "#include \"ui/shell.h\"\n\n#include \"game/input_bindings.h\"\n",
       "src/ui/shell.cpp:3: ui/ may not include game/input_bindings.h"},
      {"src/platform/sys_mem.cpp", "#include <string>\n  #  include \"core/app_globals.h\"\n",
       "src/platform/sys_mem.cpp:2: platform/ may not include core/app_globals.h"},
      {"src/world/scene_system.h", "#pragma once\n#include \"render/renderer.h\"\n",
       "src/world/scene_system.h:2: world/ may not include render/renderer.h"},
      {"src/update/updater.h", "#include \"launcher/launcher_ui.h\"\n",
       "src/update/updater.h:1: update/ may not include launcher/launcher_ui.h"},
      {"src/game/keys.cpp", "#include \"launcher/launcher_ui.h\"\n",
       "src/game/keys.cpp:1: game/ may not include launcher/launcher_ui.h"},
      {"src/launcher/launcher_news.cpp", "#include \"update/updater.h\"\n#include \"ui/ui_text.h\"\n",
       "src/launcher/launcher_news.cpp:2: launcher/ may not include ui/ui_text.h"},
      {"src/audio/sounds.h", "#include \"ui/widgets.h\"\n", "src/audio/sounds.h:1: audio/ may not include ui/widgets.h"},
      {"src/tools/helper.cpp", "#include \"core/core_log.h\"\n",
       "src/tools/helper.cpp: folder tools/ is not in the layout table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Temp_Dir d;
    write_clean_tree(d);
    d.write(c.file, c.text);
    const Run_Result r = run_check(d);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], c.named);
    EXPECT_EQ(lines[1], "layout check: 1 include(s) or folder(s) against the order");
  }
}

// Circles planted in the clean tree: headers that include each other fail in
// every area, and modules whose files use each other round a ring fail in
// session/; the same ring of .cpp files elsewhere passes. A circle is named
// once, at the include leaving its first member, and counted on a line of
// its own below the include offences.
TEST(LayoutCheck, FailsOnAnIncludeCircle) {
  struct Planted {
    const char* file;
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<Planted> files;
    std::vector<std::string> out;  // every line the check prints
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"two world headers",
       {{"src/world/scene_system.h", "#pragma once\n#include \"terrain/terrain_params.h\"\n#include \"world/scene_orbit.h\"\n"},
        {"src/world/scene_orbit.h", "#pragma once\n#include \"world/scene_system.h\"\n"}},
       {"src/world/scene_orbit.h:2: include circle: world/scene_orbit.h -> world/scene_system.h -> world/scene_orbit.h",
        "layout check: 1 include circle(s)"},
       1},
      {"two session modules through their .cpp files",
       {{"src/session/session_a.h", "#pragma once\n#include \"net/net_link.h\"\n"},
        {"src/session/session_a.cpp", "#include \"session/session_a.h\"\n#include \"session/session_b.h\"\n"},
        {"src/session/session_b.h", "#pragma once\n"},
        {"src/session/session_b.cpp", "#include \"session/session_b.h\"\n#include \"session/session_a.h\"\n"}},
       {"src/session/session_a.cpp:2: include circle: session/session_a -> session/session_b -> session/session_a",
        "layout check: 1 include circle(s)"},
       1},
      {"three session modules, one step through a header",
       {{"src/session/session_a.h", "#pragma once\n"},
        {"src/session/session_a.cpp", "#include \"session/session_a.h\"\n#include \"session/session_b.h\"\n"},
        {"src/session/session_b.h", "#pragma once\n#include \"session/session_c.h\"\n"},
        {"src/session/session_c.h", "#pragma once\n#include \"net/net_link.h\"\n"},
        {"src/session/session_c.cpp", "#include \"session/session_c.h\"\n#include \"session/session_a.h\"\n"}},
       {"src/session/session_a.cpp:2: include circle: session/session_a -> session/session_b -> session/session_c -> "
        "session/session_a",
        "layout check: 1 include circle(s)"},
       1},
      {"a circle beside an upward include",
       {{"src/session/session_a.h", "#pragma once\n#include \"session/session_b.h\"\n"},
        {"src/session/session_b.h", "#pragma once\n#include \"view/scene_gpu.h\"\n#include \"session/session_a.h\"\n"}},
       {"src/session/session_b.h:2: session/ may not include view/scene_gpu.h",
        "src/session/session_a.h:2: include circle: session/session_a.h -> session/session_b.h -> session/session_a.h",
        "layout check: 1 include(s) or folder(s) against the order", "layout check: 1 include circle(s)"},
       1},
      {"two world modules through their .cpp files",
       {{"src/world/scene_orbit.h", "#pragma once\n"},
        {"src/world/scene_orbit.cpp", "#include \"world/scene_orbit.h\"\n#include \"world/scene_sky.h\"\n"},
        {"src/world/scene_sky.h", "#pragma once\n"},
        {"src/world/scene_sky.cpp", "#include \"world/scene_sky.h\"\n#include \"world/scene_orbit.h\"\n"}},
       {"layout check: every include follows the order"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Temp_Dir d;
    write_clean_tree(d);
    for (const Planted& p : c.files) {
      d.write(p.file, p.text);
    }
    const Run_Result r = run_check(d);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(lines_of(r.out), c.out) << r.err;
  }
}

}  // namespace layout_check_test
}  // namespace
