#include "oracle_unit_helpers.hpp"
