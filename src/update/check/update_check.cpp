/*
 * Builds the client the shell uses and drives one update check, taking each step from the
 * UpdateCheckSteps seams so that tests can replace them. run_update_check goes through feed query,
 * prompt, download and verification. It then brackets installation and relaunch with
 * begin_installation, end_installation and end_relaunch, in that order, so that the shell's
 * close() can wait for them. Every failure writes one log line and returns.
 */
#include "update/check/update_check.h"

#include <utility>

#include "update/install/installation.h"
#include "update/check/settings.h"

namespace larkspire::update {

std::string update_prompt_message(std::string_view new_version, std::string_view current_version) {
  return "Доступна версия " + std::string(new_version) + " (сейчас установлена " + std::string(current_version) +
         ").\n\nОбновить приложение сейчас? После установки оно перезапустится.";
}

Result<UpdateService, UpdateError> make_shipped_update_client(ProxyLookup proxy_lookup) {
  auto settings = shipped_updater_settings();
  if (!settings) return unexpected(std::move(settings).error());
  auto environment = running_environment();
  if (!environment) return unexpected(std::move(environment).error());
  environment->proxy_lookup = std::move(proxy_lookup);
  if (const Installation installed = installation_of(environment->executable_path);
      installed.kind == InstallationKind::PackageManager) {
    return unexpected(UpdateError(UpdateErrorKind::PackageManaged,
                                  "installed by the package manager in " + installed.root.string() +
                                      ": this installation does not update itself; the package manager updates it"));
  }
  return UpdateService::create(*settings, std::move(*environment));
}

void run_update_check(const UpdateCheckSteps& steps) {
  auto client = steps.make_client();
  if (!client) {
    // PackageManaged is logged without the "init failed:" prefix because it is not an error to
    // report.
    if (client.error().kind() == UpdateErrorKind::PackageManaged) {
      steps.log(client.error().display());
      return;
    }
    steps.log("init failed: " + client.error().display());
    return;
  }
  auto offer = client->check_for_update();
  if (!offer) {
    steps.log("check failed: " + offer.error().display());
    return;
  }
  // An empty optional means nothing is wanted, from a 204 or a version that is not newer; the
  // check ends without a log line.
  if (!offer->has_value()) return;
  const UpdateOffer& found = **offer;

  const auto answer = steps.prompt->ask(found.version, found.current_version);
  if (!answer) {
    steps.log("dialog join failed: " + answer.error());
    return;
  }
  // A refusal, or a shell that began closing while the dialog was open, ends the check before any
  // download.
  if (!*answer || steps.lifetime->closing()) return;

  auto package = client->download_and_verify(found);
  if (!package) {
    steps.log("install failed: " + package.error().display());
    return;
  }
  if (!steps.lifetime->begin_installation()) {
    steps.log("install skipped: the shell is closing");
    return;
  }
  const auto installed = steps.install(found, *package);
  if (!installed) steps.log("install failed: " + installed.error().display());
  // An answer of false has already cleared the busy flag, so no relaunch may follow.
  if (!steps.lifetime->end_installation(installed.has_value())) {
    if (installed) steps.log("installed; the new version runs from the next start (the shell is closing)");
    return;
  }
  // The package is on disk now; its bytes are not needed for the relaunch.
  std::vector<std::uint8_t>().swap(*package);
  steps.relaunch();
  // Clears the busy flag that end_installation left set, which releases a close() waiting on it.
  steps.lifetime->end_relaunch();
}

}  // namespace larkspire::update
