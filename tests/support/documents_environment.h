// The game's own saves go to the user's documents folder, which the process works out once: a
// program whose tests write real saves registers this environment, which points it at a folder of
// the program's own before any test runs and removes it at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/temp_dir.h"

class DocumentsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    documents_ = std::make_unique<TempDir>();
    setenv("XDG_DOCUMENTS_DIR", documents_->File("Docs").c_str(), 1);
  }
  void TearDown() override { documents_.reset(); }

 private:
  std::unique_ptr<TempDir> documents_;
};
