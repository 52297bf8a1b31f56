# One fuzzing process: runs the calls whose ids it is given, one after the
# other, and appends to its log a line before each call ("S id target what")
# and one after it ("E id outcome message"). A call that kills the process or
# never returns is therefore the one whose S line has no E line. After every
# call the process checks that R still works (arithmetic, the sink stack,
# the garbage collector, the native library); if not, it logs "unusable" and
# stops.
#   Rscript child.R <fuzz dir> <log file> <seed> <id> [<id> ...]
args <- commandArgs(TRUE)
fuzz_dir <- args[1]
log_file <- args[2]
seed <- as.numeric(args[3])
ids <- as.numeric(args[-(1:3)])
source(file.path(fuzz_dir, "targets.R"))
source(file.path(fuzz_dir, "mutate.R"))
suppressPackageStartupMessages(library(quillmoor))

log_con <- file(log_file, open = "a")
say <- function(...) {
  line <- gsub("[\r\n\t]", " ", paste(...))
  writeLines(substr(line, 1, 400), log_con)
  flush(log_con)
}

targets <- fuzz_targets()
r_usable <- function() {
  ok <- tryCatch({
    identical(sum(1:10), 55L) && sink.number() == 0 &&
      is.matrix(gc()) && length(numeric(1e5)) == 1e5 &&
      isTRUE(all.equal(.External("cpp_hyp2f1", 1, 1, 2, 0.5, PACKAGE = "quillmoor"),
                       2 * log(2)))
  }, error = function(e) FALSE)
  isTRUE(ok)
}

for (id in ids) {
  call <- tryCatch(make_call(targets, seed, id), error = function(e) e)
  if (inherits(call, "error")) {
    # A fault of the fuzzer itself, not of the call: reported as such.
    say("S", id, "fuzzer", "make_call")
    say("E", id, "fuzzer", conditionMessage(call))
    next
  }
  say("S", id, call$target$name, call$what)
  # A valid argument list runs from a fixed random-number state, so that
  # its outcome (a chain may or may not end on models that warn about the
  # grid) is the same in every run; mutated calls run from a fresh state.
  if (id <= 0) set.seed(1L)
  warned <- FALSE
  outcome <- tryCatch({
    utils::capture.output(suppressMessages(withCallingHandlers(
      call_target(call$target, call$args),
      warning = function(w) {
        warned <<- TRUE
        invokeRestart("muffleWarning")
      })))
    list(kind = if (warned) "warning" else "result", message = "")
  }, interrupt = function(e) {
    list(kind = "interrupted", message = "")
  }, error = function(e) {
    list(kind = "error", message = conditionMessage(e))
  })
  if (sink.number() > 0) {
    outcome <- list(kind = "unusable", message = "the call left an output sink open")
  }
  if (outcome$kind != "unusable" && !r_usable()) {
    outcome <- list(kind = "unusable", message = "R failed its checks after the call")
  }
  say("E", id, outcome$kind, outcome$message)
  if (outcome$kind == "unusable") break
  set.seed(NULL)
}
close(log_con)
