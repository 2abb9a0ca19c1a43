// The health report of the game files and the command-line updater.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct Health_Item {
  std::string name;
  std::string detail;
  bool ok = false;
};

struct Health_Report {
  std::vector<Health_Item> items;
  bool ok = true;
  std::string game_version;  // what the installed game answered; "" for none
};

// Counts under it are taken; "" (the game's) means the working directory,
// the launcher sets its installation folder followed by '/'.
void set_asset_prefix(std::string_view prefix);
std::string asset_prefix();

// shaders, models, levels, fonts, libraries and the game, in that order.
// Shaders count only when they are SPIR-V modules; the game is ok when it
// answers "--version" with its version.
Health_Report health();
void add(Health_Report& report, std::string_view name, bool ok, std::string_view detail);

// Entries of `dir` (not of its sub-folders) whose name ends with `suffix`
// (case counts) and whose size is above 0; 0 when the folder cannot be read.
// `valid`, when given, must also accept the entry's path.
int count_files(const std::string& dir, std::string_view suffix,
                const std::function<bool(const std::string& path)>& valid = {});

// A whole SPIR-V module: its header (magic number in either byte order,
// version 1.0 to 1.6, an id bound) and a stream of whole instructions.
bool spirv_module(std::string_view bytes);
bool spirv_file(const std::string& path);

// The version the installation's game program (install_dir()/qiv-talvor)
// gives on its "--version" line ("qiv-talvor v0.183.4", and anything a
// build adds after white space); "" when it is missing, fails, says anything
// else or takes more than 10 s.
std::string installed_game_version();

// `path` itself when `root` is empty, else root followed by path.
std::string join_root(std::string_view root, std::string_view path);

// install_dir() for people: "(development tree)" when unknown, "~/rest" when
// it lies under HOME (at a '/' boundary), else the folder itself.
std::string install_dir_display();

// The "--update" command of both programs: header, health lines, check,
// download, verify and the detached install. True when an update was started
// or none was needed.
bool run_update();
