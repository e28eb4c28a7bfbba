// The fixture of tests that run the folder decryption through the real
// window: a fresh main window, a scratch folder with the paths of a source and
// a destination folder in it, and every message dialog handed to
// MessageShown and answered with OK.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "FileTreeSupport.h"
#include "UiTestSupport.h"
#include "app/UMain.h"

namespace uitest {

class WindowRunTest : public ::testing::Test {
 protected:
  // The source and destination folders are SourceName and DestinationName
  // in the scratch folder; Make creates both before each test.
  explicit WindowRunTest(std::string SourceName = "src", std::string DestinationName = "dst",
                         bool Make = true)
      : FSourceName(std::move(SourceName)),
        FDestinationName(std::move(DestinationName)),
        FMake(Make) {}

  void SetUp() override {
    EnsureApplication();
    Form = std::make_unique<TForm1>();
    FPrevious = SetMessageDialogHook([this](const TMessageDialogRequest& Request) {
      MessageShown(Request);
      return mrOk;
    });
    Src = Dir.Path + "/" + FSourceName;
    Dst = Dir.Path + "/" + FDestinationName;
    if (FMake) {
      filetree::MakeDir(Src);
      filetree::MakeDir(Dst);
    }
  }
  void TearDown() override {
    SetMessageDialogHook(std::move(FPrevious));
    Form.reset();
  }

  // Called for each message dialog as it comes up.
  virtual void MessageShown(const TMessageDialogRequest& Request) = 0;

  filetree::TempDir Dir;
  std::string Src, Dst;
  std::unique_ptr<TForm1> Form;

 private:
  std::string FSourceName, FDestinationName;
  bool FMake;
  TMessageDialogHook FPrevious;
};

}  // namespace uitest
