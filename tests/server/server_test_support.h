// Helpers of the server tests: they live in tests/support, shared with the host and library tests.
#pragma once

#include "tests/support/demo_server.h"
