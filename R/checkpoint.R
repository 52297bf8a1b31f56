# The checkpoint of an enumeration: the state of the merge (merged result,
# next range to merge, results waiting, warnings, screening reference) saved
# to a file as ranges finish, and read back, checked, when the same call
# resumes. The file may sit in a folder other users can write to, so it is
# written through a temporary file created exclusively (never through a
# link planted under its name) and readable by its owner alone, and what
# is read back is trusted only once its digest and its consistency with
# the search have been checked. A lock file beside it keeps a second
# process off the same checkpoint.
#
# File layout: one line "quillmoor checkpoint 1", one line with the MD5
# digest (hexadecimal) of the rest, then the serialized list of the
# search's signature and its state.

checkpoint_magic <- "quillmoor checkpoint 1"

check_checkpoint <- function(checkpoint) {
  if (!is.null(checkpoint) &&
      (!is.character(checkpoint) || length(checkpoint) != 1L || is.na(checkpoint) ||
       !nzchar(checkpoint))) {
    arg_stop("checkpoint", "must be the path of a file (such as \"search.rds\") or NULL")
  }
  checkpoint
}

# A signature of a streamed search, so that a checkpoint file is only resumed
# by the same call on the same space.
search_signature <- function(shared, tasks) {
  computation <- shared$computation
  if (!is.null(computation)) computation$verbose <- NULL
  raw_digest(serialize(list(shared$data, shared$model_prior, shared$keep, computation,
                            lapply(tasks, `[[`, "range")), NULL, xdr = TRUE))
}

# The MD5 digest of a raw vector (written to a file of this session's own
# temporary folder, which no other user can enter).
raw_digest <- function(bytes) {
  file <- tempfile("quillmoor-digest-")
  on.exit(unlink(file), add = TRUE)
  writeBin(bytes, file)
  unname(tools::md5sum(file))
}

# A name that another user cannot guess ahead: random bytes of the system
# where it has them, beside R's own temporary name.
random_suffix <- function() {
  bytes <- tryCatch({
    con <- file("/dev/urandom", "rb", raw = TRUE)
    on.exit(close(con), add = TRUE)
    readBin(con, "raw", 8L)
  }, error = function(e) raw(0), warning = function(w) raw(0))
  paste0(basename(tempfile("")), paste(format(bytes), collapse = ""))
}

# Creates a file that did not exist, readable and writable by its owner
# alone, and opens it for binary writing. A name already taken (a file or a
# link planted under it) fails rather than being opened; NULL then.
create_exclusive <- function(path) {
  old <- Sys.umask("077")
  on.exit(Sys.umask(old), add = TRUE)
  tryCatch(suppressWarnings(file(path, open = "wxb")), error = function(e) NULL)
}

# Writes `bytes` to `file` whole or not at all: into a new temporary file of
# the same folder (created exclusively under an unpredictable name, mode
# 0600), then renamed over `file` (a link at `file` is replaced, its target
# left alone). A short write (a full disk) removes the temporary file and
# stops, naming `file`.
write_file_atomic <- function(file, bytes) {
  folder <- dirname(file)
  con <- NULL
  for (attempt in seq_len(100L)) {
    tmp <- file.path(folder, paste0(".", basename(file), ".", random_suffix(), ".tmp"))
    con <- create_exclusive(tmp)
    if (!is.null(con)) break
  }
  if (is.null(con)) {
    stop(sprintf("could not save the checkpoint file '%s': no temporary file could be created in '%s'",
                 file, folder), call. = FALSE)
  }
  written <- FALSE
  on.exit(if (!written) unlink(tmp), add = TRUE)
  outcome <- tryCatch({
    write_bytes(con, bytes)
    close(con)
    con <- NULL
    if (!isTRUE(file.size(tmp) == length(bytes))) "the file was cut short" else ""
  }, error = function(e) conditionMessage(e), warning = function(w) conditionMessage(w))
  if (!is.null(con)) try(close(con), silent = TRUE)
  if (nzchar(outcome)) {
    stop(sprintf("could not save the checkpoint file '%s' (is the disk full?): %s", file,
                 outcome), call. = FALSE)
  }
  if (!file.rename(tmp, file)) {
    stop(sprintf("could not save the checkpoint file '%s': renaming the temporary file failed",
                 file), call. = FALSE)
  }
  written <- TRUE
  invisible(file)
}

write_bytes <- function(con, bytes) writeBin(bytes, con)

# The bytes of a checkpoint file holding `contents` (the signature and the
# state).
checkpoint_bytes <- function(contents) {
  payload <- serialize(contents, NULL, xdr = TRUE)
  c(charToRaw(paste0(checkpoint_magic, "\n", raw_digest(payload), "\n")), payload)
}

write_checkpoint <- function(file, contents) {
  write_file_atomic(file, checkpoint_bytes(contents))
}

checkpoint_damaged <- function(file, why) {
  stop(sprintf(paste0("the checkpoint file '%s' is damaged (%s): it was cut short, altered ",
                      "or written by something else; remove it to start the search afresh"),
               file, why), call. = FALSE)
}

# The contents of a checkpoint file (signature and state) after the check of
# its digest; an error naming the file when they do not match.
read_checkpoint <- function(file) {
  size <- file.size(file)
  if (is.na(size)) checkpoint_damaged(file, "it cannot be read")
  bytes <- readBin(file, "raw", size)
  newlines <- which(bytes == as.raw(10L))
  if (length(newlines) < 2L) checkpoint_damaged(file, "no header")
  header <- rawToChar(bytes[seq_len(newlines[2L] - 1L)])
  header <- strsplit(header, "\n", fixed = TRUE)[[1L]]
  if (length(header) != 2L || !identical(header[1L], checkpoint_magic)) {
    checkpoint_damaged(file, "not a checkpoint of quillmoor")
  }
  payload <- bytes[-seq_len(newlines[2L])]
  if (!identical(raw_digest(payload), header[2L])) {
    checkpoint_damaged(file, "its digest does not match its contents")
  }
  contents <- tryCatch(unserialize(payload), error = function(e) NULL)
  if (!is.list(contents) || !identical(names(contents), c("signature", "state"))) {
    checkpoint_damaged(file, "its contents are not a checkpoint")
  }
  contents
}

# ---- Consistency of a saved state ------------------------------------------------

whole_between <- function(x, lo, hi) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && x == round(x) && x >= lo && x <= hi
}

# Why the result `r` cannot be the merged result of the models [from, to)
# cut to the best `keep` ("" when it can): `complete` says that it keeps
# every model it covered (no floor applied, as a merged result or a range
# of a full table).
range_result_problem <- function(r, from, to, keep, complete) {
  fields <- c("index", "logMargLik", "logPrior", "extras", "logNormConst", "logMass",
              "logMassLo", "nEvaluated", "nBad")
  if (!is.list(r) || !all(fields %in% names(r))) return("a result lacks its fields")
  n <- length(r$index)
  if (!is.numeric(r$index) || !is.numeric(r$logMargLik) || !is.numeric(r$logPrior) ||
      length(r$logMargLik) != n || length(r$logPrior) != n) {
    return("a result's indices and values do not match")
  }
  if (!is.list(r$extras) || any(vapply(r$extras, length, 1L) != n)) {
    return("a result's extra columns do not match its models")
  }
  if (!whole_between(r$nEvaluated, to - from, to - from)) {
    return(sprintf("a result counts %s models where its ranges hold %s",
                   format(r$nEvaluated), format_count(to - from)))
  }
  if (!whole_between(r$nBad, 0, to - from)) return("a result's count of models not evaluated is wrong")
  if (anyNA(r$index) || any(r$index != round(r$index)) || any(r$index < from) ||
      any(r$index >= to) || anyDuplicated(r$index)) {
    return("a result holds model indices outside its ranges or twice")
  }
  expected <- min(keep, to - from)
  if (n > expected || (complete && n != expected)) {
    return(sprintf("a result keeps %d models where it should keep %s", n,
                   if (complete) format_count(expected) else paste("at most", expected)))
  }
  if (!is.numeric(r$logNormConst) || length(r$logNormConst) != 2L ||
      !is.matrix(r$logMass) || !identical(dim(r$logMass), dim(r$logMassLo))) {
    return("a result's normalising constant or masses are malformed")
  }
  ""
}

# Why the saved `state` cannot be one of this search's ("" when it can):
# the next range to merge, the merged result covering the ranges before
# it, the results waiting for ranges after it, the warning counts and the
# screening reference.
state_problem <- function(state, tasks, keep, size) {
  n_tasks <- length(tasks)
  if (!is.list(state) ||
      !setequal(names(state), c("merged", "next_id", "buffer", "warnings", "reference"))) {
    return("its state lacks its fields")
  }
  if (!whole_between(state$next_id, 1, n_tasks + 1)) return("the next range is not one of the search")
  next_id <- as.integer(state$next_id)
  full <- keep >= size
  if (next_id == 1L) {
    if (!is.null(state$merged)) return("it holds a merged result before any range")
  } else {
    if (is.null(state$merged)) return("the merged result is missing")
    problem <- range_result_problem(state$merged, 0, tasks[[next_id - 1L]]$range[2L], keep,
                                    complete = TRUE)
    if (nzchar(problem)) return(paste(problem, "(the merged result)"))
  }
  buffer <- state$buffer
  if (!is.list(buffer) || (length(buffer) > 0L && is.null(names(buffer)))) {
    return("the results waiting to be merged are malformed")
  }
  ids <- suppressWarnings(as.integer(names(buffer)))
  if (anyNA(ids) || anyDuplicated(ids) || any(ids < next_id) || any(ids > n_tasks) ||
      (length(buffer) > 0L && !identical(as.character(ids), names(buffer)))) {
    return("a result waiting to be merged belongs to no range that remains")
  }
  for (k in seq_along(ids)) {
    range <- tasks[[ids[k]]]$range
    problem <- range_result_problem(buffer[[k]], range[1L], range[2L], keep, complete = full)
    if (nzchar(problem)) return(sprintf("%s (range %d)", problem, ids[k]))
  }
  warnings <- state$warnings
  if (!is.integer(warnings) || anyNA(warnings) || any(warnings < 0L) ||
      (length(warnings) > 0L && is.null(names(warnings)))) {
    return("its warning counts are malformed")
  }
  reference <- state$reference
  if (!is.null(reference) && (!is.numeric(reference) || length(reference) != 1L)) {
    return("its screening reference is malformed")
  }
  ""
}

# ---- The checkpoint of one search --------------------------------------------

# Opens the checkpoint `file` of a search with this signature and ranges:
# checks that its folder can be written, takes the lock beside it and reads
# the state saved there (NULL for a new file). Returns the checkpoint (its
# file, signature, lock and the spacing of saves); close it with
# checkpoint_close().
checkpoint_open <- function(file, signature, tasks, keep, size) {
  folder <- dirname(file)
  if (!dir.exists(folder)) {
    arg_stop("checkpoint", "names the file '", file, "' in the folder '", folder,
             "', which does not exist")
  }
  if (file.access(folder, 2L) != 0L) {
    arg_stop("checkpoint", "names the file '", file, "' in the folder '", folder,
             "', which this process cannot write to")
  }
  lock <- checkpoint_lock(file)
  cp <- new.env(parent = emptyenv())
  cp$file <- file
  cp$signature <- signature
  cp$lock <- lock
  # Saves are spaced by at least 5 seconds and by ten times what the last
  # one took, so that a large state is not written over and over.
  cp$last_save <- Sys.time()
  cp$gap <- 5
  cp$state <- NULL
  ok <- FALSE
  on.exit(if (!ok) checkpoint_close(cp), add = TRUE)
  if (file.exists(file)) {
    contents <- read_checkpoint(file)
    if (!identical(contents$signature, signature)) {
      arg_stop("checkpoint", "names the file '", file, "', which holds no ",
               "checkpoint of this search (another space, prior, `keep` or file); ",
               "remove it or name another file")
    }
    problem <- state_problem(contents$state, tasks, keep, size)
    if (nzchar(problem)) checkpoint_damaged(file, problem)
    cp$state <- contents$state
    cp$state$next_id <- as.integer(cp$state$next_id)
  }
  ok <- TRUE
  cp
}

checkpoint_close <- function(cp) {
  if (!is.null(cp$lock)) unlink(cp$lock)
  cp$lock <- NULL
  invisible(NULL)
}

# Saves the state; unless `force`, only when the spacing of saves allows.
checkpoint_save <- function(cp, state, force = TRUE) {
  if (is.null(cp)) return(invisible(NULL))
  if (!force && as.numeric(difftime(Sys.time(), cp$last_save, units = "secs")) <= cp$gap) {
    return(invisible(NULL))
  }
  started <- Sys.time()
  write_checkpoint(cp$file, list(signature = cp$signature, state = state))
  cp$last_save <- Sys.time()
  cp$gap <- max(5, 10 * as.numeric(difftime(cp$last_save, started, units = "secs")))
  invisible(NULL)
}

# The lock of a checkpoint file: "<file>.lock", created exclusively and
# holding the process and host that hold it. A lock left by a process of
# this host that has ended is taken over; any other is refused, naming it.
checkpoint_lock <- function(file) {
  lock <- paste0(file, ".lock")
  host <- Sys.info()[["nodename"]]
  for (attempt in 1:2) {
    con <- create_exclusive(lock)
    if (!is.null(con)) {
      writeLines(paste(Sys.getpid(), host), con)
      close(con)
      return(lock)
    }
    holder <- tryCatch(strsplit(readLines(lock, n = 1L, warn = FALSE), " ", fixed = TRUE)[[1L]],
                       error = function(e) character(0))
    pid <- suppressWarnings(as.integer(holder[1L]))
    stale <- length(holder) == 2L && !is.na(pid) && identical(holder[2L], host) &&
      !isTRUE(tools::pskill(pid, 0L))
    if (!stale || attempt > 1L) break
    unlink(lock)
  }
  if (!file.exists(dirname(lock)) || file.access(dirname(lock), 2L) != 0L ||
      !file.exists(lock)) {
    arg_stop("checkpoint", "names the file '", file, "', beside which no lock file ",
             "could be created")
  }
  arg_stop("checkpoint", "names the file '", file, "', which another search is using ",
           "(its lock file '", lock, "' exists); if no search runs on it, remove the ",
           "lock file")
}
