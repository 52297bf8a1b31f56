# The fuzzer: mutated calls of every entry point and exported function (the
# table in targets.R, the mutations in mutate.R), each batch of calls in a
# child R process (child.R) watched for a time limit per call. Outcomes: R
# error, result, warning, interrupted (a long computation that stopped at an
# interrupt), crash (the process died), hang (no answer even to an
# interrupt), unusable (R failed its checks after the call), and fuzzer (the
# fuzzer could not build the call). A crash, hang, unusable R or a fault of
# the fuzzer makes the run fail; a crashing batch is re-run call by call to
# pin the culprit.
#
#   Rscript tools/fuzz/fuzz.R [--calls N] [--seed S] [--jobs J] [--batch B]
#                             [--timeout SECONDS] [--lib DIR]
# or, from R, source this file and call run_fuzz().

fuzz_dir <- function() {
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1) return(dirname(normalizePath(sub("^--file=", "", file_arg))))
  if (exists("fuzz_home", envir = globalenv())) return(get("fuzz_home", envir = globalenv()))
  normalizePath("tools/fuzz")
}

run_fuzz <- function(calls = 1000, seed = 1, jobs = 2, batch = 50, timeout = 20,
                     lib = Sys.getenv("QUILLMOOR_LIB", ".lib"), home = fuzz_dir(),
                     verbose = TRUE) {
  work <- tempfile("quillmoor-fuzz-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  rscript <- file.path(R.home("bin"), "Rscript")
  # The children load a copy of the installed package, so that a build into
  # lib during a long run cannot pull it from under them.
  own_lib <- file.path(work, "lib")
  dir.create(own_lib)
  if (!file.copy(file.path(lib, "quillmoor"), own_lib, recursive = TRUE)) {
    stop("fuzz: no installed quillmoor in ", lib)
  }
  # The children inherit the environment (sanitizer runtimes and options
  # among it) and find the package in their own library.
  env <- c("current", R_LIBS = paste(c(own_lib, .libPaths()),
                                     collapse = .Platform$path.sep))
  n_targets <- local({
    source(file.path(home, "targets.R"), local = TRUE)
    length(fuzz_targets())
  })
  # The valid lists first (ids 0, -1, ...), then the mutated calls.
  valid_ids <- -(seq_len(n_targets) - 1)
  ids <- seq_len(calls)
  queue <- c(list(valid_ids), split(ids, ceiling(ids / batch)))
  results <- list()
  running <- list()
  counter <- 0
  single <- integer(0)  # ids to re-run alone after a crash of their batch

  start_child <- function(batch_ids) {
    counter <<- counter + 1
    log <- file.path(work, sprintf("log-%d", counter))
    file.create(log)
    p <- processx::process$new(rscript, c("--vanilla", file.path(home, "child.R"), home, log,
                                          format(seed), format(batch_ids, scientific = FALSE)),
                               env = env, stdout = "|", stderr = "2>&1", cleanup = TRUE)
    list(process = p, log = log, ids = batch_ids, seen = 0, started = NA, current = NA,
         interrupted = FALSE, pos = 0, output = character(0))
  }
  parse_log <- function(log) {
    lines <- readLines(log, warn = FALSE)
    if (length(lines) == 0) return(data.frame())
    parts <- strsplit(lines, " ", fixed = TRUE)
    data.frame(tag = vapply(parts, `[`, "", 1), id = as.numeric(vapply(parts, `[`, "", 2)),
               field = vapply(parts, `[`, "", 3),
               rest = vapply(parts, function(p) paste(p[-(1:3)], collapse = " "), ""),
               stringsAsFactors = FALSE)
  }
  record <- function(id, target, what, outcome, message = "") {
    results[[length(results) + 1]] <<- data.frame(id = id, target = target, what = what,
                                                  outcome = outcome, message = message,
                                                  stringsAsFactors = FALSE)
  }
  # Finishes a child: records its calls, requeues those it did not reach.
  finish <- function(ch, killed = NULL) {
    ch$output <- c(ch$output, tryCatch(ch$process$read_all_output_lines(), error = function(e) character(0)))
    log <- parse_log(ch$log)
    starts <- log[log$tag == "S", ]
    ends <- log[log$tag == "E", ]
    for (i in seq_len(nrow(ends))) {
      s <- starts[starts$id == ends$id[i], ]
      record(ends$id[i], s$field[1], s$rest[1], ends$field[i], ends$rest[i])
    }
    open <- starts[!starts$id %in% ends$id, ]
    done <- c(ends$id, open$id)
    rest <- setdiff(ch$ids, done)
    if (nrow(open) == 1) {
      outcome <- if (!is.null(killed)) killed else "crash"
      msg <- if (outcome == "crash") {
        paste(tail(ch$output[nzchar(ch$output)], 3), collapse = " | ")
      } else ""
      if (outcome == "crash" && length(ch$ids) > 1 && !(open$id %in% single)) {
        # Re-run the calls of this batch up to the culprit one at a time.
        before <- ch$ids[seq_len(match(open$id, ch$ids))]
        single <<- c(single, before)
        results <<- Filter(function(r) !(r$id %in% before), results)
        queue <<- c(queue, as.list(before))
      } else {
        record(open$id, open$field, open$rest, outcome, msg)
      }
    } else if (nrow(open) == 0 && length(rest) > 0 && ch$process$get_exit_status() != 0) {
      # died before its first call: report the start-up failure once
      record(NA, "child", "start-up", "crash", paste(tail(ch$output, 5), collapse = " | "))
      rest <- integer(0)
    }
    if (length(rest) > 0) queue <<- c(queue, list(rest))
  }

  t0 <- Sys.time()
  while (length(queue) > 0 || length(running) > 0) {
    while (length(running) < jobs && length(queue) > 0) {
      running[[length(running) + 1]] <- start_child(queue[[1]])
      queue <- queue[-1]
    }
    Sys.sleep(0.05)
    keep <- list()
    for (ch in running) {
      ch$output <- c(ch$output, tryCatch(ch$process$read_output_lines(), error = function(e) character(0)))
      if (length(ch$output) > 200) ch$output <- tail(ch$output, 50)
      if (!ch$process$is_alive()) {
        finish(ch)
        next
      }
      log <- parse_log(ch$log)
      last <- if (nrow(log) > 0) log[nrow(log), ] else NULL
      if (!is.null(last) && last$tag == "S") {
        if (!identical(ch$current, last$id)) {
          ch$current <- last$id
          ch$started <- Sys.time()
          ch$interrupted <- FALSE
        }
        elapsed <- as.numeric(difftime(Sys.time(), ch$started, units = "secs"))
        if (!ch$interrupted && elapsed > timeout) {
          ch$process$interrupt()
          ch$interrupted <- TRUE
          ch$started <- Sys.time()
        } else if (ch$interrupted && elapsed > 5) {
          ch$process$kill()
          ch$process$wait(1000)
          finish(ch, killed = "hang")
          next
        }
      }
      keep[[length(keep) + 1]] <- ch
    }
    running <- keep
  }
  res <- do.call(rbind, results)
  bad <- res[res$outcome %in% c("crash", "hang", "unusable", "fuzzer"), ]
  invalid <- res[!is.na(res$id) & res$id <= 0 & res$outcome != "result", ]
  secs <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  if (verbose) {
    cat(sprintf("\nfuzz: %d calls (seed %s) in %.0f s\n", sum(res$id > 0, na.rm = TRUE), format(seed), secs))
    print(table(res$target[res$id > 0], factor(res$outcome[res$id > 0],
      levels = c("error", "result", "warning", "interrupted", "crash", "hang", "unusable",
                 "fuzzer"))))
    if (nrow(invalid) > 0) {
      cat("\nvalid argument lists that did not give a plain result:\n")
      print(invalid[, c("target", "outcome", "message")], right = FALSE)
    }
    if (nrow(bad) > 0) {
      cat("\ncrashes, hangs and unusable R:\n")
      print(bad[, c("id", "target", "what", "outcome", "message")], right = FALSE)
    }
  }
  invisible(list(results = res, failures = bad, invalid = invalid, seconds = secs))
}

if (sys.nframe() == 0L) {
  argv <- commandArgs(TRUE)
  opt <- function(name, default) {
    at <- match(paste0("--", name), argv)
    if (is.na(at)) default else argv[at + 1]
  }
  out <- run_fuzz(calls = as.numeric(opt("calls", 1000)), seed = as.numeric(opt("seed", 1)),
                  jobs = as.numeric(opt("jobs", 2)), batch = as.numeric(opt("batch", 50)),
                  timeout = as.numeric(opt("timeout", 20)),
                  lib = opt("lib", Sys.getenv("QUILLMOOR_LIB", ".lib")))
  quit(status = if (nrow(out$failures) > 0 || nrow(out$invalid) > 0) 1 else 0)
}
