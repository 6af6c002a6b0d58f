// Whether the window and the web view draw with OpenGL or on the CPU.
//
// Where the only OpenGL is Mesa's software rasteriser (virtual machines, remote
// desktops, machines without GPU drivers) the GL path costs memory and CPU time
// for nothing: the shell then draws with GTK's cairo renderer and WebKit paints
// on the CPU without compositing. On a real GPU driver nothing changes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace larkspire::shell {

// The environment variable that forces either way: "gl" or "cpu".
inline constexpr const char* RENDERING_OVERRIDE_VARIABLE = "LARKSPIRE_RENDERING";

enum class RenderingMode { Gl, Cpu };

// What start-up can learn about the machine's OpenGL without creating a context.
struct GraphicsFacts {
  std::optional<std::string> override_setting;       // LARKSPIRE_RENDERING
  std::optional<std::string> mesa_always_software;   // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> gallium_driver;         // GALLIUM_DRIVER
  std::vector<std::string> render_node_drivers;      // the kernel driver of each DRM render node
  bool vendor_gpu_device = false;                    // a GPU device outside DRM render nodes (NVIDIA's)
  // An X11 display: whether it offers direct rendering (DRI3, DRI2 or NVIDIA's GLX).
  // Without it Mesa renders in software whatever the hardware. Unknown elsewhere.
  std::optional<bool> display_offers_direct_rendering;
};

struct RenderingChoice {
  RenderingMode mode = RenderingMode::Gl;
  const char* reason = "";  // a short English reason
  // Whether the engine should look for a GPU device to hand its web processes. It
  // looks by opening an OpenGL display in the shell's own process; drawing on the CPU
  // on a machine without a GPU, that can only load Mesa's software rasteriser (about
  // 16 MiB of the process's memory, for as long as it runs) to learn there is none.
  bool look_for_gpu_device = true;
};

RenderingChoice choose_rendering(const GraphicsFacts& facts);

}  // namespace larkspire::shell
