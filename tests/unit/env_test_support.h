#pragma once

// Fixtures of the environment tests: a store imported from strings, its shape checked after every
// change, and its contents as one line.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "env/env.h"
#include "libtqx/libtq/libtq.h"
#include "test_support.h"

namespace env_test {

using test_support::Listing;
using test_support::Store;
using test_support::WellFormed;

}  // namespace env_test
