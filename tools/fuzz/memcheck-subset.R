# The subset that tools/valgrind.sh runs under memcheck: every valid list of
# the fuzzer's table, a small stochastic search and 60 mutated calls.
home <- "tools/fuzz"
source(file.path(home, "targets.R"))
source(file.path(home, "mutate.R"))
suppressPackageStartupMessages(library(quillmoor))
targets <- fuzz_targets()
run <- function(call) {
  tryCatch(utils::capture.output(suppressWarnings(call_target(call$target, call$args))),
           error = function(e) NULL)
}
for (id in -(seq_along(targets) - 1)) run(make_call(targets, 1, id))
f <- fixtures()
set.seed(3)
utils::capture.output(chain <- search_stochastic(f$space, chain_length = 300, n_cache = 40))
stopifnot(is.finite(attr(chain, "logNormConst")))
for (id in 1:60) run(make_call(targets, 7, id))
cat("memcheck subset done\n", file = Sys.getenv("QUILLMOOR_MEMCHECK_DONE"))
