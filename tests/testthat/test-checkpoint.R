# Checkpoints of an enumeration: written through a private temporary file,
# refused when damaged or edited, locked against a second process.

ck_spaces <- function() enum_spaces(enum_data())

# A search of `space` stopped after `n` ranges, its state in `file`.
ck_partial <- function(space, file, n = 5, keep = quillmoor:::space_size(space)) {
  quillmoor:::stream_search(space, "dependent", keep, NULL, FALSE, file, max_tasks = n)
}

# The file rewritten with `edit` applied to its state, with a digest that
# matches: an edit that a digest alone cannot reveal.
ck_rewrite <- function(file, edit) {
  contents <- quillmoor:::read_checkpoint(file)
  contents$state <- edit(contents$state)
  writeBin(quillmoor:::checkpoint_bytes(contents), file)
}

ck_bytes <- function(file, edit) {
  bytes <- readBin(file, "raw", file.size(file))
  writeBin(edit(bytes), file)
}

test_that("a checkpoint is written through a private file, never through a link", {
  skip_on_os("windows")
  space <- ck_spaces()$linear
  folder <- tempfile("ck-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  file <- file.path(folder, "search.rds")
  victim <- file.path(folder, "victim")
  writeLines("keep me", victim)
  # Links planted under the names a predictable writer would use, and under
  # the checkpoint's own name (dangling, so that it reads as no checkpoint).
  file.symlink(victim, paste0(file, ".tmp"))
  target <- file.path(folder, "elsewhere")
  file.symlink(target, file)
  full <- search_exhaustive(space, progress = FALSE)
  expect_identical(search_exhaustive(space, progress = FALSE, checkpoint = file), full)
  expect_identical(readLines(victim), "keep me")
  expect_false(file.exists(target))
  expect_identical(Sys.readlink(file), "")
  expect_identical(format(file.info(file)$mode), "600")
  # Nothing is left beside it but the planted link and the victim.
  expect_setequal(list.files(folder, all.files = TRUE, no.. = TRUE),
                  c("search.rds", "search.rds.tmp", "victim"))
  # The saved state resumes to the same result.
  expect_identical(search_exhaustive(space, progress = FALSE, checkpoint = file), full)
})

test_that("a damaged or edited checkpoint is refused, naming the file", {
  skip_on_cran()
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(c(file, paste0(file, ".lock"))), add = TRUE)
  # Edits of the bytes, which the digest reveals, and edits of the state
  # with a matching digest, which its consistency with the search reveals.
  bytes_edits <- list(
    truncated = function(b) b[seq_len(length(b) %/% 2)],
    cut_at_header = function(b) b[1:10],
    empty = function(b) raw(0),
    byte_flipped = function(b) {
      k <- length(b) - 100L
      b[k] <- xor(b[k], as.raw(1L))
      b
    },
    not_a_checkpoint = function(b) serialize(list(a = 1), NULL),
    header_only = function(b) b[seq_len(which(b == as.raw(10L))[2L])])
  state_edits <- list(
    next_id_later = function(s) { s$next_id <- s$next_id + 3L; s },
    next_id_beyond = function(s) { s$next_id <- 10^6; s },
    next_id_fraction = function(s) { s$next_id <- 2.5; s },
    merged_null = function(s) { s$merged <- NULL; s },
    merged_cut = function(s) {
      s$merged$index <- s$merged$index[-1L]
      s$merged$logMargLik <- s$merged$logMargLik[-1L]
      s$merged$logPrior <- s$merged$logPrior[-1L]
      s$merged$extras <- lapply(s$merged$extras, `[`, -1L)
      s
    },
    index_outside = function(s) { s$merged$index[1L] <- 1e9; s },
    index_twice = function(s) { s$merged$index[2L] <- s$merged$index[1L]; s },
    values_mismatch = function(s) { s$merged$logMargLik <- s$merged$logMargLik[-1L]; s },
    count_edited = function(s) { s$merged$nEvaluated <- s$merged$nEvaluated + 1; s },
    bad_count = function(s) { s$merged$nBad <- -1; s },
    buffer_foreign = function(s) { s$buffer[["99999"]] <- s$merged; s },
    buffer_merged = function(s) { s$buffer[["1"]] <- s$merged; s },
    warnings_edited = function(s) { s$warnings <- "many"; s },
    reference_edited = function(s) { s$reference <- c(1, 2); s },
    field_lost = function(s) { s$buffer <- NULL; s })
  for (kind in c("splines", "poisson")) {
    space <- ck_spaces()[[kind]]
    edits <- c(lapply(bytes_edits, function(f) function(file) ck_bytes(file, f)),
               lapply(state_edits, function(f) function(file) ck_rewrite(file, f)))
    for (edit in names(edits)) {
      unlink(file)
      ck_partial(space, file)
      edits[[edit]](file)
      expect_error(search_exhaustive(space, progress = FALSE, checkpoint = file),
                   paste0("the checkpoint file '", file, "' is damaged"), fixed = TRUE,
                   info = paste(kind, edit))
    }
    # Unedited, the same file resumes to the result of one run.
    unlink(file)
    ck_partial(space, file)
    ck_rewrite(file, identity)
    expect_identical(search_exhaustive(space, progress = FALSE, checkpoint = file),
                     search_exhaustive(space, progress = FALSE), info = kind)
    # No lock is left behind by a refusal or a search.
    expect_false(file.exists(paste0(file, ".lock")))
  }
})

test_that("a kept-best checkpoint checks its ranges' results as well", {
  skip_on_cran()
  space <- ck_spaces()$splines
  size <- quillmoor:::space_size(space)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file), add = TRUE)
  whole <- quillmoor:::stream_search(space, "dependent", 5, NULL, FALSE, NULL)$result
  ck_partial(space, file, n = 3, keep = 5)
  expect_identical(quillmoor:::read_checkpoint(file)$state$next_id, 4L)
  # The result of range 4, run without a floor, waiting to be merged.
  tasks <- quillmoor:::stream_tasks(size)
  r4 <- quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", tasks[[4L]]$range, 5,
                                        quillmoor:::search_computation(space, FALSE))
  attr(r4, "warnings") <- NULL
  waiting <- function(id, r) function(s) { s$buffer[[as.character(id)]] <- r; s }
  edits <- list(list(4L, within(r4, nEvaluated <- 1), "range 4"),
                list(5L, r4, "range 5"),
                list(4L, within(r4, index <- index + 100), "range 4"))
  for (e in edits) {
    unlink(file)
    ck_partial(space, file, n = 3, keep = 5)
    ck_rewrite(file, waiting(e[[1L]], e[[2L]]))
    expect_error(quillmoor:::stream_search(space, "dependent", 5, NULL, FALSE, file),
                 paste0("is damaged .*", e[[3L]]))
  }
  unlink(file)
  ck_partial(space, file, n = 3, keep = 5)
  ck_rewrite(file, waiting(4L, r4))
  resumed <- quillmoor:::stream_search(space, "dependent", 5, NULL, FALSE, file)$result
  expect_identical(resumed, whole)
  expect_length(whole$index, 5L)
})

test_that("two searches do not share one checkpoint", {
  skip_on_os("windows")
  space <- ck_spaces()$linear
  file <- tempfile(fileext = ".rds")
  lock <- paste0(file, ".lock")
  on.exit(unlink(c(file, lock)), add = TRUE)
  host <- Sys.info()[["nodename"]]
  # Held by a running process (this one) or by a process of another host.
  for (holder in c(paste(Sys.getpid(), host), paste(1L, "another-host.example"))) {
    writeLines(holder, lock)
    expect_error(search_exhaustive(space, progress = FALSE, checkpoint = file),
                 "another search is using", info = holder)
    expect_identical(readLines(lock), holder)
    expect_false(file.exists(file))
  }
  # Left by a process of this host that has ended: taken over.
  dead <- as.integer(system("sh -c 'echo $$'", intern = TRUE))
  writeLines(paste(dead, host), lock)
  expect_identical(search_exhaustive(space, progress = FALSE, checkpoint = file),
                   search_exhaustive(space, progress = FALSE))
  expect_false(file.exists(lock))
  # A lock planted as a link is not written through.
  victim <- tempfile()
  writeLines("keep me", victim)
  on.exit(unlink(victim), add = TRUE)
  file.symlink(victim, lock)
  expect_error(search_exhaustive(space, progress = FALSE, checkpoint = file))
  expect_identical(readLines(victim), "keep me")
})

test_that("the checkpoint's folder is checked before the search starts", {
  space <- ck_spaces()$factor
  missing <- file.path(tempfile("no-such-folder-"), "search.rds")
  expect_error(search_exhaustive(space, progress = FALSE, checkpoint = missing),
               "`checkpoint` names the file .* which does not exist")
  skip_on_os("windows")
  # A root process writes anywhere, and cannot test a folder it may not write.
  skip_if(identical(unname(Sys.info()[["effective_user"]]), "root"))
  folder <- tempfile("ro-")
  dir.create(folder)
  Sys.chmod(folder, "0500")
  on.exit({
    Sys.chmod(folder, "0700")
    unlink(folder, recursive = TRUE)
  }, add = TRUE)
  expect_error(search_exhaustive(space, progress = FALSE,
                                 checkpoint = file.path(folder, "search.rds")),
               "cannot write to")
})

test_that("a save that cannot be written whole names the file and leaves nothing", {
  space <- ck_spaces()$linear
  folder <- tempfile("full-")
  dir.create(folder)
  on.exit(unlink(folder, recursive = TRUE), add = TRUE)
  file <- file.path(folder, "search.rds")
  # A disk that fills up: the writer writes half of what it is given.
  ns <- asNamespace("quillmoor")
  original <- get("write_bytes", envir = ns)
  unlockBinding("write_bytes", ns)
  assign("write_bytes", function(con, bytes) writeBin(bytes[seq_len(length(bytes) %/% 2)], con),
         envir = ns)
  on.exit({
    assign("write_bytes", original, envir = ns)
    lockBinding("write_bytes", ns)
  }, add = TRUE)
  expect_error(search_exhaustive(space, progress = FALSE, checkpoint = file),
               paste0("could not save the checkpoint file '", file, "' (is the disk full?)"),
               fixed = TRUE)
  expect_identical(list.files(folder, all.files = TRUE, no.. = TRUE), character(0))
})
