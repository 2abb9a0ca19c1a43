// Runs the Python reference model of tools/oracle on a query file and reads
// its answer list. A failing run or an answer that is not a JSON list fails
// the current test and gives an empty list.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "test_support.h"

namespace testing_support {

inline nlohmann::json run_oracle(const std::string& queries_path) {
  const std::string script = source_dir() + "/tools/oracle/oracle.py";
  const Run_Result r = run_program("/usr/bin/python3", {script, queries_path});
  if (r.exit_code != 0) {
    ADD_FAILURE() << "oracle failed (" << r.exit_code << ") on " << queries_path << ": " << r.err;
    return nlohmann::json::array();
  }
  nlohmann::json parsed = nlohmann::json::parse(r.out, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    ADD_FAILURE() << "oracle output is not a JSON list";
    return nlohmann::json::array();
  }
  return parsed;
}

}  // namespace testing_support
