// The sandbox fixture's HTTP side (its control requests and client()): cpp-httplib is compiled
// here and in the two tests that send requests of their own, not in every end-to-end test.

#include "sandbox_fixture.hpp"

#include <httplib.h>

namespace e2e {

httplib::Client SandboxProcess::client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_url_encode(false);
    c.set_connection_timeout(5);
    c.set_read_timeout(30);
    return c;
}

SandboxProcess::Json SandboxProcess::request(const std::string& method, const std::string& path,
                                             const std::string& body) {
    httplib::Client c = client();
    httplib::Result r = method == "GET"      ? c.Get(path.c_str())
                        : method == "DELETE" ? c.Delete(path.c_str())
                                             : c.Post(path.c_str(), body, "application/json");
    if (!r) throw std::runtime_error("varmo-sandbox control " + path + " failed: no answer");
    if (r->status != 200)
        throw std::runtime_error("varmo-sandbox control " + path + " answered " + std::to_string(r->status) + ": " +
                                 r->body);
    return Json::parse(r->body);
}

} // namespace e2e
