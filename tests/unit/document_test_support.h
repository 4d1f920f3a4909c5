// Helpers for the tests of document mode: run a document through the rule
// runner in a fresh document-mode request and read what it wrote.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/rules.h"
#include "tests/unit/engine_test_support.h"

// Runs the document as rule markup in a fresh document-mode request, after
// the page statements of `setup`: what it wrote, or "error N".
inline std::string Doc(const std::string& doc, const std::string& setup = "") {
  TestRequest req;
  req.ctx->document_mode = 1;
  std::string written;
  ErrorRun run = CatchError([&] {
    if (!setup.empty()) RunPageText(setup);
    size_t before = PageSoFar().size();
    RunRuleMarkup(KeepText(doc));
    written = PageSoFar().substr(before);
  });
  return run.ended ? "error " + std::to_string(run.code) : written;
}

struct DocCase {
  std::string doc;
  std::string result;
};

// Each document after the class definitions in `classes`.
inline void ExpectDocs(const std::vector<DocCase>& cases, const std::string& classes = "") {
  for (const DocCase& c : cases) EXPECT_EQ(Doc(classes + c.doc), c.result) << c.doc;
}
