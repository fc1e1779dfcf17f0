// Test access to the probe manager's I/O service.
#pragma once

#include "manager/DelayTimeMgr.h"

namespace quorvex {

struct DelayTimeMgrTestPeer {
    static boost::asio::io_context& IoService(DelayTimeMgr& manager) { return manager.ioService; }
};

}  // namespace quorvex
