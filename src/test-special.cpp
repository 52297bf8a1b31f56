// Unit tests of the Bayes-factor internals.
#include <testthat.h>
