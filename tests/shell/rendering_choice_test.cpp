// The choice between OpenGL and CPU rendering from what start-up can see.
#include "shell/identity/rendering_choice.h"

#include <gtest/gtest.h>

namespace larkspire::shell {
namespace {

// A null pointer means the variable is unset, while an empty string stays a present empty value;
// the last table case depends on that difference.
std::optional<std::string> given(const char* value) {
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The engine looks for a GPU device for its web processes ("look") unless the shell
// draws on the CPU and the machine has no GPU device at all.
TEST(RenderingChoice, SoftwareOpenGlMeansCpuRealDriversKeepGl) {
  const auto Gl = RenderingMode::Gl;
  const auto Cpu = RenderingMode::Cpu;
  // An empty display_offers_direct_rendering stands for no X11 display having been asked.
  const std::optional<bool> unknown;
  // An override of "gl" or "cpu", trimmed and in any case, decides the mode outright, while an
  // unknown or empty override falls through to detection. A vgem render node alone is not a GPU,
  // but a node with an unreadable driver and a vendor GPU device both are. No direct rendering,
  // LIBGL_ALWAYS_SOFTWARE=1, or GALLIUM_DRIVER llvmpipe or softpipe (trimmed, any case) give Cpu.
  struct Case {
    const char* what;
    std::vector<std::string> render_node_drivers;
    bool vendor_gpu_device;
    std::optional<bool> direct_rendering;     // of an X11 display
    const char* override_setting;             // LARKSPIRE_RENDERING
    const char* mesa_always_software;         // LIBGL_ALWAYS_SOFTWARE
    const char* gallium_driver;               // GALLIUM_DRIVER
    RenderingMode expected;
    bool look;
  } cases[] = {
      {"no render node at all (a virtual machine, a container)", {}, false, unknown, nullptr, nullptr, nullptr, Cpu, false},
      {"an Intel GPU", {"i915"}, false, unknown, nullptr, nullptr, nullptr, Gl, true},
      {"a virtual GEM device beside a real GPU", {"vgem", "amdgpu"}, false, unknown, nullptr, nullptr, nullptr, Gl, true},
      {"only a virtual GEM device", {"vgem"}, false, unknown, nullptr, nullptr, nullptr, Cpu, false},
      {"a render node whose driver could not be read", {""}, false, unknown, nullptr, nullptr, nullptr, Gl, true},
      {"NVIDIA's driver without a render node", {}, true, unknown, nullptr, nullptr, nullptr, Gl, true},
      {"X11 display without direct rendering (Xvfb, VNC, ssh -X) on a GPU machine", {"i915"}, true, false, nullptr,
       nullptr, nullptr, Cpu, true},
      {"X11 display without direct rendering on a machine without a GPU (Xvfb here)", {}, false, false, nullptr,
       nullptr, nullptr, Cpu, false},
      {"X11 display with DRI3", {"i915"}, false, true, nullptr, nullptr, nullptr, Gl, true},
      {"LIBGL_ALWAYS_SOFTWARE=1", {"i915"}, false, true, nullptr, "1", nullptr, Cpu, true},
      {"LIBGL_ALWAYS_SOFTWARE=0", {"i915"}, false, true, nullptr, "0", nullptr, Gl, true},
      {"GALLIUM_DRIVER=llvmpipe", {"amdgpu"}, false, unknown, nullptr, nullptr, "llvmpipe", Cpu, true},
      {"GALLIUM_DRIVER=softpipe", {"amdgpu"}, false, unknown, nullptr, nullptr, " Softpipe ", Cpu, true},
      {"GALLIUM_DRIVER=radeonsi", {"amdgpu"}, false, unknown, nullptr, nullptr, "radeonsi", Gl, true},
      {"forced cpu on a GPU", {"i915"}, false, true, "cpu", nullptr, nullptr, Cpu, true},
      {"forced cpu without a GPU", {}, false, unknown, "cpu", nullptr, nullptr, Cpu, false},
      {"forced GL without a GPU", {}, false, unknown, " GL ", "1", nullptr, Gl, true},
      {"forced GL on a display without direct rendering", {}, false, false, "gl", nullptr, nullptr, Gl, true},
      {"an unknown override leaves detection", {"i915"}, false, unknown, "vulkan", nullptr, nullptr, Gl, true},
      {"an empty override leaves detection", {}, false, unknown, "", nullptr, nullptr, Cpu, false},
  };
  for (const auto& c : cases) {
    GraphicsFacts facts;
    facts.render_node_drivers = c.render_node_drivers;
    facts.vendor_gpu_device = c.vendor_gpu_device;
    facts.display_offers_direct_rendering = c.direct_rendering;
    facts.override_setting = given(c.override_setting);
    facts.mesa_always_software = given(c.mesa_always_software);
    facts.gallium_driver = given(c.gallium_driver);
    // The facts are filled in by hand, so the result does not depend on the machine running the
    // test.
    const RenderingChoice choice = choose_rendering(facts);
    EXPECT_EQ(choice.mode, c.expected) << c.what;
    EXPECT_EQ(choice.look_for_gpu_device, c.look) << c.what;
    // Every choice, whichever branch made it, must carry a non-empty reason.
    EXPECT_NE(std::string_view(choice.reason), "") << c.what;
  }
}

}  // namespace
}  // namespace larkspire::shell
