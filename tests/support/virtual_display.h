// A virtual X server of the test's own (Xvfb), on a display number it picks itself, so
// tests that open windows or GLX contexts run without a desktop and side by side.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

namespace lw::test {

class VirtualDisplay {
 public:
  // Starts the server and returns once it accepts connections; name() stays empty when
  // it could not start.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", for DISPLAY or XOpenDisplay.
  const std::string& name() const { return name_; }

 private:
  pid_t server_ = -1;
  std::string name_;
};

// A fixture whose tests share one VirtualDisplay, started for the suite; each test
// stops at once when it did not start.
template <class Base = ::testing::Test>
class OnVirtualDisplay : public Base {
 protected:
  static void SetUpTestSuite() { display_ = new VirtualDisplay; }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start (scripts/deps.sh installs xvfb)";
  }
  static const std::string& DisplayName() { return display_->name(); }

 private:
  static inline VirtualDisplay* display_ = nullptr;
};

}  // namespace lw::test
