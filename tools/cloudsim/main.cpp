// zelvik-cloudsim: the vendor's cloud on loopback, for tests and the demo.
//
//   zelvik-cloudsim serve [--listen 127.0.0.1] [--port 0] --cert PEM --key PEM
//                         --app-id ID --app-secret-file FILE [--ssig-offset N]
//                         [--max-date-skew S] [--lean-answers] [--pretty-answers]
//                         [--error-code N] [--auth-id ID] [--expiry S]
//                         [--devices JSON] [--files DIR] [--cut-after N] [--ota FILE]
//       HTTPS web services; prints "cloudsim listening on ADDRESS:PORT".
//   zelvik-cloudsim phone --broker ssl://127.0.0.1:PORT --auth-id ID [--from-id R]
//                         [--code C] [--msg-id N] [--no-msg-id] [--no-code]
//                         [--services TEXT] [--timeout-ms N]
//                         [--user U] [--password-file FILE] [--ca FILE]
//       Publishes an authorisation to "tqsl/p2p/consumerId@@@" + ID and prints
//       the reply.
#include "tools/cloudsim/https_server.h"
#include "tools/cloudsim/phone_sim.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int)
{
    g_stop = true;
}

// "--name value" pairs and "--flag" switches.
std::map<std::string, std::string> parseArgs(int argc, char** argv, int first)
{
    std::map<std::string, std::string> args;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            continue;
        }
        bool hasValue = i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0;
        args[a.substr(2)] = hasValue ? argv[++i] : "1";
    }
    return args;
}

std::string arg(const std::map<std::string, std::string>& a, const std::string& name, const std::string& def = {})
{
    auto it = a.find(name);
    return it == a.end() ? def : it->second;
}

int toInt(const std::string& s, int def)
{
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    return (s.empty() || *end != '\0') ? def : static_cast<int>(v);
}

// The whole file without its final line feed; false when it cannot be read.
bool readSecretFile(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return true;
}

int serve(const std::map<std::string, std::string>& a)
{
    cloudsim::SimConfig config;
    // The registered application: its id and its secret (from a file, so it
    // never shows in the process list).
    config.appId = arg(a, "app-id");
    if (config.appId.empty() || !readSecretFile(arg(a, "app-secret-file"), config.appKey) || config.appKey.empty()) {
        std::fprintf(stderr, "cloudsim: --app-id and a readable, non-empty --app-secret-file are needed\n");
        return 1;
    }
    config.signatureOffset = toInt(arg(a, "ssig-offset"), 5);
    config.maxDateSkew = toInt(arg(a, "max-date-skew"), 0);
    config.leanAnswers = a.count("lean-answers") > 0;
    config.prettyAnswers = a.count("pretty-answers") > 0;
    config.forcedErrorCode = toInt(arg(a, "error-code"), 0);
    config.authId = arg(a, "auth-id");
    config.expiry = toInt(arg(a, "expiry"), 120);
    config.devicesFile = arg(a, "devices");
    config.filesDir = arg(a, "files");
    config.cutAfter = toInt(arg(a, "cut-after"), -1);
    config.otaFile = arg(a, "ota");

    std::vector<cloudsim::Route> routes;
    cloudsim::addAuthRoutes(config, routes);
    cloudsim::addBindCodeRoutes(config, routes);
    cloudsim::addFileRoutes(config, routes);
    cloudsim::addOtaRoutes(config, routes);

    std::string address = arg(a, "listen", "127.0.0.1");
    if (address.rfind("127.", 0) != 0) {
        std::fprintf(stderr, "cloudsim: only loopback addresses are served\n");
        return 1;
    }
    cloudsim::HttpsServer server;
    if (!server.open(address, toInt(arg(a, "port"), 0), arg(a, "cert"), arg(a, "key"))) {
        std::fprintf(stderr, "cloudsim: cannot open the server\n");
        return 1;
    }
    std::printf("cloudsim listening on %s:%d\n", address.c_str(), server.port());
    std::fflush(stdout);
    server.run(routes, g_stop);
    return 0;
}

int phone(const std::map<std::string, std::string>& a)
{
    cloudsim::PhoneOptions o;
    o.broker = arg(a, "broker");
    o.authId = arg(a, "auth-id");
    o.fromId = arg(a, "from-id", o.fromId);
    o.code = arg(a, "code", o.code);
    o.services = arg(a, "services");
    o.msgId = toInt(arg(a, "msg-id"), 1);
    o.omitMsgId = a.count("no-msg-id") > 0;
    o.omitCode = a.count("no-code") > 0;
    o.timeoutMs = toInt(arg(a, "timeout-ms"), o.timeoutMs);
    // The broker account: from the options, else from the environment the
    // test harness exports for everything that talks to its broker.
    auto fromEnv = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    o.user = arg(a, "user", fromEnv("OMBRIX_MQTT_USER"));
    o.caFile = arg(a, "ca", fromEnv("OMBRIX_MQTT_CERT_BUNDLE_FILE"));
    o.password = fromEnv("OMBRIX_MQTT_PASSWORD");
    if (a.count("password-file") > 0 && !readSecretFile(arg(a, "password-file"), o.password)) {
        std::fprintf(stderr, "phone: cannot read %s\n", arg(a, "password-file").c_str());
        return 1;
    }
    return cloudsim::runPhone(o);
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    signal(SIGPIPE, SIG_IGN);
    std::string cmd = argc > 1 ? argv[1] : "";
    auto args = parseArgs(argc, argv, 2);
    if (cmd == "serve") {
        return serve(args);
    }
    if (cmd == "phone") {
        return phone(args);
    }
    std::fprintf(stderr, "usage: zelvik-cloudsim serve|phone [options]\n");
    return 1;
}
