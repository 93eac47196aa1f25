/*
 * Runs the start-up steps both roles share. It builds the path of agent.conf, reads that file into
 * agent::Cfg while noting where each key was set, and validates it. It then installs the RSA
 * private key and the trusted domain suffix. A failure ends the process through FailStartUp with a
 * message prefixed by main(), so callers only ever see success.
 */
#include "agent_main/startup.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent_main/exit.h"
#include "cfgfile/read.h"
#include "platform/errno_error.h"
#include "platform/sprintf.h"
#include "utils/address_guard.h"
#include "utils/crypto_util/rsa.h"
#include "utils/file_util.h"

namespace agent_main {
namespace {

// An empty file yields an empty string, because only badbit on the input stream counts as a read
// failure.
platform::Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::Fail(platform::ErrnoError("open " + path, errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return platform::Fail(platform::ErrnoError("read " + path, errno));
  return std::move(text).str();
}

}  // namespace

std::string ConfigPath(const std::string& confRoot) {
  // For example, confRoot "conf/../etc/" gives "etc/agent.conf".
  return (std::filesystem::path(confRoot) / "agent.conf").lexically_normal().string();
}

cfgfile::Positions LoadConfiguration(const std::string& path) {
  // Read by its absolute name, so that its errors say which file it is wherever -c points.
  cfgfile::Positions where;
  // The positions are filled while reading, so that CheckValid below can name where a refused key
  // was set.
  if (auto read = cfgfile::ReadFileInto(agent::Cfg, utils::AbsolutePath(path), agent::ConfigureSpec(), &where);
      !read) {
    FailStartUp(platform::Sprintf("main():err in loadConfigure:%s\n", read.error().Message()));
  }
  // Checks run only after a successful read, because CheckValid relies on the positions filled
  // above.
  if (auto checked = agent::Cfg.CheckValid(where); !checked) {
    FailStartUp(platform::Sprintf("main():err in check configure:%s\n", checked.error().Message()));
  }
  return where;
}

void InstallSharedSettings(const agent::Configure& cfg) {
  const std::string& keyPath = cfg.Agent.RsaPrivateKeyPath;
  if (keyPath.empty()) {
    // Plain keys still work; an encrypted one fails its own transfer.
    PrintOut("warning: \"RsaPrivateKeyPath\" is empty, encrypted keys cannot be decrypted\n");
  } else {
    auto pem = ReadWholeFile(utils::AbsolutePath(keyPath));
    if (!pem) FailStartUp(platform::Sprintf("main():err in read RsaPrivateKeyPath:%s\n", pem.error().Message()));
    // The PEM text is handed over whole; a file that is not a valid key passes this step and only
    // fails later, when a key is decrypted.
    crypto_util::SetPrivateKey(std::move(*pem));
  }
  // The suffix is taken from [Worker] but installed unconditionally, even when empty.
  utils::SetTrustedDomainSuffix(cfg.Worker.TrustedDomainSuffix);
}

}  // namespace agent_main
