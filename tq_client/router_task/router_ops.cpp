// Administration operations over the administration exchange.
#include "tq_client/router_task/router_ops.h"

#include <algorithm>
#include <cstring>

#include "base/easy_log.h"
#include "tq_client/session/router_task.h"
#include "tq_client/tq_errors.h"
#include "tq_client/transport/transport.h"

namespace {

// `password` goes in after the record is filled from the box state.
int runRouter(client_info& c, int cmd, const std::string* password = nullptr)
{
    // tqFillClientInfo resets the whole record, so the command and the password are set only after
    // it; set earlier, they would be wiped.
    tqFillClientInfo(c, TqPort::Router);
    c.cmd = cmd;
    if (password) c.password = *password;
    // A nonzero result, whether a device-link code or the box's error, goes back to the caller
    // unchanged.
    int rc = tq_router_prcs_task(&c);
    if (rc == 0)
        TQ_LOG_M("handle router finish! ok.\n");
    else
        TQ_LOG_E("handle router! errno=%d\n", rc);
    return rc;
}

}  // namespace

int tqRGetFwVersion(char* version, size_t size)
{
    if (!version || size == 0) return TQ_ERR_ARGUMENT;
    client_info c;
    int rc = runRouter(c, 52);
    if (rc != 0) return rc;
    // At most size - 1 bytes are copied so the NUL always fits. For example, size 8 and an
    // 11-character version copy 7 characters.
    size_t n = std::min(c.router.fw_version.size(), size - 1);
    std::memcpy(version, c.router.fw_version.data(), n);
    version[n] = '\0';
    return 0;
}

int tqRGetOtaInfo(ota_identity* ota)
{
    if (!ota) return TQ_ERR_ARGUMENT;
    client_info c;
    int rc = runRouter(c, 54);
    if (rc != 0) return rc;
    *ota = c.router.ota;
    return 0;
}

int tqRGetPasswordStatus()
{
    client_info c;
    int rc = runRouter(c, 68);
    // "status" is read only after a successful exchange, so a failure code and the status value
    // share one return.
    return rc != 0 ? rc : c.status;
}

int tqRSetAdminPassword(const std::string& password)
{
    client_info c;
    return runRouter(c, 66, &password);
}
