/*
 * Decides between OpenGL and CPU drawing from environment settings and the machine's render
 * devices, without creating a GL context. choose_rendering first works out whether a hardware GPU
 * is present. choose_mode then applies its checks in a fixed priority: an explicit override,
 * Mesa's software switches, a display without direct rendering, and finally the presence of a GPU.
 * The result also says whether the engine should probe for a GPU device.
 */
#include "shell/identity/rendering_choice.h"

#include <algorithm>
#include <string_view>

namespace larkspire::shell {
namespace {

// Trims spaces and tabs and lowers ASCII letters only, so " LLVMpipe\t" compares equal to
// "llvmpipe".
std::string normalized(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower;
}

// Mesa reads LIBGL_ALWAYS_SOFTWARE as a boolean.
bool mesa_boolean(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string text = normalized(*value);
  // Any other value, such as "0", "false" or an unrecognised word, counts as false.
  return text == "1" || text == "true" || text == "yes" || text == "y";
}

bool is_software_gallium_driver(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string driver = normalized(*value);
  return driver == "llvmpipe" || driver == "softpipe" || driver == "swr";
}

// Render nodes of kernel drivers that Mesa cannot draw with: it falls back to llvmpipe.
bool is_software_only_driver(const std::string& driver) { return driver == "vgem" || driver == "vkms"; }

}  // namespace

namespace {

// The first matching rule wins; an override only decides when it is exactly "cpu" or "gl" after
// normalising.
RenderingChoice choose_mode(const GraphicsFacts& facts, bool gpu_device) {
  if (facts.override_setting) {
    const std::string forced = normalized(*facts.override_setting);
    if (forced == "cpu") return {RenderingMode::Cpu, "forced by LARKSPIRE_RENDERING"};
    if (forced == "gl") return {RenderingMode::Gl, "forced by LARKSPIRE_RENDERING"};
    // Anything else (empty, "auto", a typo) leaves the choice to detection.
  }
  if (mesa_boolean(facts.mesa_always_software)) return {RenderingMode::Cpu, "Mesa is told to render in software"};
  if (is_software_gallium_driver(facts.gallium_driver)) return {RenderingMode::Cpu, "Mesa's software rasteriser is chosen"};
  // Compared with false so that an unknown value (nullopt, as on a display other than X11) does
  // not force CPU drawing.
  if (facts.display_offers_direct_rendering == false) {
    return {RenderingMode::Cpu, "the display offers no direct rendering"};
  }
  if (gpu_device) return {RenderingMode::Gl, "a GPU driver is present"};
  return {RenderingMode::Cpu, "no GPU render node"};
}

}  // namespace

RenderingChoice choose_rendering(const GraphicsFacts& facts) {
  // A render node counts as hardware unless its driver is vgem or vkms: {"vkms", "i915"} gives
  // true, {"vgem"} gives false, and an empty list gives false.
  const bool hardware_node = std::any_of(facts.render_node_drivers.begin(), facts.render_node_drivers.end(),
                                         [](const std::string& driver) { return !is_software_only_driver(driver); });
  const bool gpu_device = facts.vendor_gpu_device || hardware_node;
  RenderingChoice choice = choose_mode(facts, gpu_device);
  // A present GPU still lets the engine look for it even when CPU drawing was chosen, for example
  // by override; only CPU drawing with no GPU skips the probe.
  choice.look_for_gpu_device = choice.mode == RenderingMode::Gl || gpu_device;
  return choice;
}

}  // namespace larkspire::shell
