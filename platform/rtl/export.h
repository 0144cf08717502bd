// Symbol visibility: every library is built with hidden symbols; its public API is marked CZ_EXPORT.
#pragma once

#define CZ_EXPORT __attribute__((visibility("default")))
