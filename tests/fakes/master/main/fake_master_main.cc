// fake_master: the fake migration master as a process, for end-to-end tests and the demo.
//   fake_master --port N --ak ACCESS_KEY --sk SECRET_KEY [--path P] [--tasks FILE]
//               [--sts-ak A --sts-sk S --sts-token T --sts-bucket B]
// FILE holds a JSON array of migration task items with the master's keys. Prints
// "listening 127.0.0.1:<port>" once it serves, and stops on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/master/fake_master.h"

int main(int argc, char** argv) {
  fakes::FakeMasterOptions options;
  std::string ak, sk, tasks;
  fakes::UploadSTS sts;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port") {
      options.port = std::atoi(value.c_str());
    } else if (flag == "--ak") {
      ak = value;
    } else if (flag == "--sk") {
      sk = value;
    } else if (flag == "--path") {
      options.path = value;
    } else if (flag == "--tasks") {
      tasks = value;
    } else if (flag == "--sts-ak") {
      sts.ak = value;
    } else if (flag == "--sts-sk") {
      sts.sk = value;
    } else if (flag == "--sts-token") {
      sts.sessionToken = value;
    } else if (flag == "--sts-bucket") {
      sts.bucketName = value;
    } else {
      std::fprintf(stderr, "fake_master: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (ak.empty() || sk.empty()) {
    std::fprintf(stderr, "fake_master: --ak and --sk are required\n");
    return 2;
  }
  std::vector<nlohmann::ordered_json> migrations;
  if (!tasks.empty()) {
    std::ifstream in(tasks);
    std::stringstream text;
    text << in.rdbuf();
    const auto doc = nlohmann::ordered_json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!in || !doc.is_array()) {
      std::fprintf(stderr, "fake_master: %s does not hold a JSON array\n", tasks.c_str());
      return 2;
    }
    for (const auto& item : doc) migrations.push_back(item);
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  fakes::FakeMaster master(options);
  master.AddCredentials(ak, sk);
  master.SetMigrations(std::move(migrations));
  master.SetUploadSTS(sts);
  if (auto started = master.Start(); !started) {
    std::fprintf(stderr, "fake_master: %s\n", started.error().Message().c_str());
    return 1;
  }
  std::printf("listening 127.0.0.1:%d\n", master.port());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  master.Stop();
  return 0;
}
