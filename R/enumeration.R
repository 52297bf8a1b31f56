# The streamed enumeration of a space: the space cut into ranges of model
# indices, each range evaluated natively on the backend, the results merged
# in range order (so that they are the same however the space is split and
# wherever the ranges run), the floor sent with later ranges, the reference
# of the screening, the time estimate and the checkpoint.

# Largest space whose every model comes back as a row of the table; larger
# spaces return the best `keep` models with exact inclusion probabilities.
max_full_models <- 2^22

# Largest space an enumeration handles.
max_stream_models <- 2^40

# Number of index ranges a space is cut into. The split depends on the size
# of the space alone, so results are the same to the last bit for every
# backend and number of workers.
stream_task_count <- function(size) {
  # Ranges of at least three models: the master handles a few thousand
  # results a second, which ranges of one expensive model each would reach.
  as.integer(min(ceiling(size / 3), getOption("quillmoor.search_tasks", 512L)))
}

# The cut points of the ranges: range i is [bounds[i], bounds[i + 1]).
stream_bounds <- function(size, n_tasks = stream_task_count(size)) {
  unique(round(size * (0:n_tasks) / n_tasks))
}

stream_tasks <- function(size, n_tasks = stream_task_count(size),
                         bounds = stream_bounds(size, n_tasks)) {
  lapply(seq_len(length(bounds) - 1L), function(i) list(range = c(bounds[i], bounds[i + 1L])))
}

native_stream_range <- function(kind, data, model_prior, range, keep, computation = NULL,
                                floor = NULL) {
  .Call("cpp_streamRange", kind, data, model_prior, as.numeric(range), as.numeric(keep),
        unclass(computation), if (!is.null(floor)) as.numeric(floor), PACKAGE = "quillmoor")
}

# The data of a space prepared natively for the ranges of this process.
native_stream_prepare <- function(kind, data, computation = NULL) {
  .Call("cpp_streamPrepare", kind, data, unclass(computation), PACKAGE = "quillmoor")
}

# The data the ranges of a search run on in this process: prepared by the
# first of them, then kept in `shared$prepared` (an environment that each
# worker holds with its copy of the shared data, and this process with its
# own) for the ranges after it, so that the cross-products of the columns
# are formed once per process rather than once per range. Prepared data
# made by another process (empty here: saved, or sent with the shared
# data) are prepared again.
stream_prepared <- function(shared) {
  cache <- shared$prepared
  if (!is.environment(cache)) return(shared$data)
  if (!identical(cache$pid, Sys.getpid())) {
    assign("ptr", native_stream_prepare(shared$kind, shared$data, shared$computation),
           envir = cache)
    assign("pid", Sys.getpid(), envir = cache)
  }
  cache$ptr
}

# Consecutive ranges, [bounds[i], bounds[i + 1]) for each i, run in one
# native call and merged in order into `merged` (NULL, or the merge of the
# ranges before them): the same as merging them run one by one. With
# `merged` FALSE, the list of their own results, unmerged.
native_stream_ranges <- function(kind, data, model_prior, bounds, keep, computation = NULL,
                                 merged = NULL) {
  .Call("cpp_streamRanges", kind, data, model_prior, as.numeric(bounds), as.numeric(keep),
        unclass(computation), merged, PACKAGE = "quillmoor")
}

native_stream_merge <- function(results, keep) {
  .Call("cpp_streamMerge", results, as.numeric(keep), PACKAGE = "quillmoor")
}

# One range as a task, its warnings collected; a task's screening reference
# (if any) joins the shared computation options. A range sent before the
# reference is known names the file that will hold it; on a worker that
# does not see that file's folder (another machine) it does not run and
# comes back "unrun".
stream_task <- function(task, shared) {
  computation <- shared$computation
  if (!is.null(task$reference)) computation$screenReference <- task$reference
  if (!is.null(task$await_reference)) {
    folder <- dirname(task$await_reference)
    if (!dir.exists(folder) || file.access(folder, 1L) != 0L) {
      return(structure(list(), unrun = TRUE))
    }
    computation$screenReferenceFile <- task$await_reference
  }
  task_result(native_stream_range(shared$kind, stream_prepared(shared), shared$model_prior,
                                  task$range, shared$keep, computation, task$floor))
}

# Writes the reference of the screening where ranges that started before it
# was known look for it: whole, by renaming a file written beside it; "NA"
# when there is none, else the number in hexadecimal (every bit).
write_screen_reference <- function(file, reference) {
  tmp <- paste0(file, ".tmp")
  writeLines(if (is.na(reference)) "NA" else sprintf("%a", reference), tmp)
  file.rename(tmp, file)
}

# The floor of the next range: the log posterior and index of the last of
# the `keep` models of the results merged so far, if that many are kept and
# it is a number. No model it beats can be among the best `keep` of the
# whole space, so the range need not send such models back.
stream_floor <- function(merged, keep) {
  if (is.null(merged) || length(merged$index) < keep) return(NULL)
  log_post <- merged$logMargLik[keep] + merged$logPrior[keep]
  if (!is.finite(log_post)) return(NULL)
  c(log_post, merged$index[keep])
}

# The configurations of models given by index (first covariate fastest), as
# an integer matrix with a column per covariate, or (`columns`) a data frame
# of numeric columns, as a models table holds them.
decode_models <- function(index, space, columns = FALSE) {
  configs <- .Call("cpp_decodeModels", as.numeric(index), allowed_degrees(space), columns,
                   PACKAGE = "quillmoor")
  if (columns) {
    names(configs) <- space$covariates
    return(structure(configs, row.names = .set_row_names(length(index)), class = "data.frame"))
  }
  colnames(configs) <- space$covariates
  configs
}

# The fields of an enumeration's merge that a checkpoint saves.
enumeration_fields <- c("merged", "next_id", "buffer", "warnings", "reference")

# The state of one enumeration, an environment handed to the functions that
# advance it: the space's size, `keep`, the ranges (`tasks`, cut at `bounds`) and the data
# they share (`shared`, with `prepared`, where each process keeps the data
# prepared for its ranges), and the merge: the result of the ranges merged
# so far (`merged`), the next range to merge (`next_id`), results that
# arrived before a range ahead of them (`buffer`, by range number), the
# counted native warnings and the screening reference; then the checkpoint
# (NULL without one), the progress bar and the count of ranges done.
new_enumeration <- function(space, model_prior, keep) {
  en <- new.env(parent = emptyenv())
  en$size <- space_size(space)
  en$keep <- keep
  en$shared <- list(kind = space_kind_name(space), data = space$data,
                    model_prior = model_prior, keep = keep,
                    computation = search_computation(space, FALSE),
                    prepared = new.env(parent = emptyenv()))
  en$bounds <- stream_bounds(en$size)
  en$tasks <- stream_tasks(en$size, bounds = en$bounds)
  en$merged <- NULL
  en$next_id <- 1L
  en$buffer <- stats::setNames(list(), character(0))
  en$warnings <- stats::setNames(integer(0), character(0))
  en$reference <- NULL
  # The reference sent with the ranges, once it is known.
  en$task_reference <- NULL
  # Ranges whose best models are kept are merged in batches as they
  # complete, which raises the floor sent with the next ranges and leaves
  # little to merge once the last range is in; a full table has no floor to
  # raise and is merged once, at the end, rather than re-sorted at every
  # batch.
  en$batch <- if (keep >= en$size) Inf else 8L
  en$cp <- NULL
  en$bar <- NULL
  en$n_done <- 0L
  # The estimate of the time of the ranges run in this process, once known.
  en$estimate <- NULL
  en
}

# Opens the checkpoint of the enumeration (its folder checked and its lock
# taken before any range runs) and takes up the state saved there.
enumeration_resume <- function(en, checkpoint) {
  en$cp <- checkpoint_open(checkpoint, search_signature(en$shared, en$tasks), en$tasks,
                           en$keep, en$size)
  saved <- en$cp$state
  en$cp$state <- NULL
  if (!is.null(saved)) {
    for (k in enumeration_fields) assign(k, saved[[k]], envir = en)
  }
  invisible(en)
}

# Saves the merge to the checkpoint, if there is one; unless `force`, only
# when the spacing of saves allows.
enumeration_save <- function(en, force = TRUE) {
  checkpoint_save(en$cp, mget(enumeration_fields, envir = en), force)
}

# Merges the results that wait in the buffer in range order from the next
# range on: a whole batch of them, or (`force`) however many there are.
enumeration_merge <- function(en, force = FALSE) {
  if (!force && !is.finite(en$batch)) return(invisible(NULL))
  ids <- integer(0)
  while (!is.null(en$buffer[[as.character(en$next_id + length(ids))]])) {
    ids <- c(ids, en$next_id + length(ids))
  }
  if (length(ids) == 0L || (!force && length(ids) < en$batch)) return(invisible(NULL))
  parts <- c(if (!is.null(en$merged)) list(en$merged), en$buffer[as.character(ids)])
  en$merged <- native_stream_merge(parts, en$keep)
  en$buffer[as.character(ids)] <- NULL
  en$next_id <- en$next_id + length(ids)
  invisible(NULL)
}

# Takes the result of range `id` as it arrives: buffered, merged when its
# batch is complete, counted on the progress bar, saved when it is time.
enumeration_done <- function(en, id, run) {
  en$buffer[[as.character(id)]] <- run$value
  if (length(run$warnings) > 0L) {
    en$warnings <- sum_warning_counts(list(en$warnings, run$warnings))
  }
  enumeration_merge(en)
  en$n_done <- en$n_done + 1L
  if (!is.null(en$bar)) utils::setTxtProgressBar(en$bar, en$n_done)
  enumeration_save(en, force = FALSE)
}

# A range as it is sent: the floor from the results merged so far and the
# screening reference, or (`await`) the file that will hold the reference.
enumeration_task <- function(en, task, await = NULL) {
  task$floor <- stream_floor(en$merged, en$keep)
  if (is.null(await)) task$reference <- en$task_reference else task$await_reference <- await
  task
}

# The ranges that remain to run.
enumeration_pending <- function(en) {
  done_ids <- c(seq_len(en$next_id - 1L), as.integer(names(en$buffer)))
  setdiff(seq_along(en$tasks), done_ids)
}

# Enumerates the whole space in index ranges on the backend and merges the
# range results in index order. Returns the merged native result and the
# collected warnings. With `max_tasks`, at most that many ranges run and the
# state is left in the checkpoint (result NULL while ranges remain).
stream_search <- function(space, model_prior, keep, cluster, progress, checkpoint,
                          max_tasks = Inf) {
  en <- new_enumeration(space, model_prior, keep)
  if (!is.null(checkpoint)) {
    on.exit(checkpoint_close(en$cp), add = TRUE)
    enumeration_resume(en, checkpoint)
  }
  pending <- enumeration_pending(en)
  en$n_done <- length(en$tasks) - length(pending)
  remaining <- length(pending) > max_tasks
  pending <- pending[seq_len(min(length(pending), max_tasks))]
  # A search that returns every model has no floor to raise, so its ranges go
  # out largest models first: the costliest ranges do not come last, when
  # the other workers would wait for them.
  if (keep >= en$size && !is.null(cluster)) pending <- largest_first(pending, en$tasks, space)

  if (progress && length(pending) > 0L) {
    en$bar <- utils::txtProgressBar(min = 0, max = length(en$tasks), initial = en$n_done,
                                    style = 3)
  }
  finished <- FALSE
  # Runs before the lock is released.
  on.exit({
    if (!is.null(en$bar)) close(en$bar)
    if (!finished) enumeration_save(en)
  }, add = TRUE, after = FALSE)
  if (length(pending) > 0L) {
    with_backend(cluster, function(backend) {
      stream_run(en, space, backend, pending)
    })
  }
  enumeration_merge(en, force = TRUE)
  finished <- TRUE
  enumeration_save(en)
  list(result = if (!remaining) en$merged, warnings = en$warnings, estimate = en$estimate)
}

# Runs the ranges `pending` of the enumeration on the backend. The reference
# of the screening goes with each range; it and the estimate of the time
# are worked out while the workers load the data. Ranges may start before
# the reference is known on workers of this machine: they read it from a
# file once it is written, and until then evaluate models in full, keeping
# what screening would keep.
stream_run <- function(en, space, backend, pending) {
  shared <- en$shared
  reference_file <- NULL
  if (screens(shared$computation) && is.null(en$reference) && local_sockets(backend)) {
    reference_file <- tempfile("quillmoor-reference-")
    on.exit(unlink(c(reference_file, paste0(reference_file, ".tmp"))), add = TRUE)
  }
  before <- function() {
    if (screens(shared$computation)) {
      # Ranges waiting for the reference finish (unscreened, and are
      # dropped) if working it out fails or is interrupted, so that a
      # user's cluster can hand back their results.
      if (!is.null(reference_file)) {
        on.exit(if (!file.exists(reference_file)) {
          write_screen_reference(reference_file, NA_real_)
        }, add = TRUE)
      }
      # The reference is kept with the checkpoint, so a resumed search
      # screens as the interrupted one did.
      if (is.null(en$reference)) {
        en$reference <- stream_screen_reference(space, shared)
      }
      en$task_reference <- en$reference
      if (!is.null(reference_file)) write_screen_reference(reference_file, en$reference)
    }
    timed <- shared
    timed$computation$screenReference <- en$task_reference
    # In this process the estimate comes from a range of the search itself.
    if (!identical(backend$type, "process")) {
      announce_search(space, timed, en$size, backend, en$tasks[pending])
    }
  }
  if (identical(backend$type, "process")) {
    before()
    return(stream_run_process(en, pending))
  }
  run_tasks(backend, en$tasks, "stream_task", shared,
            function(id, run) enumeration_done(en, id, run), pending,
            prepare = function(task) enumeration_task(en, task), before = before,
            early = if (!is.null(reference_file)) function(task) {
              enumeration_task(en, task, await = reference_file)
            }, grouped = TRUE)
}

# Seconds a batch of ranges in this process aims at: enough that the call
# and the merge it carries in and out are small beside its models, short
# enough for the progress bar, interrupts and the spacing of checkpoints.
# Batches grow with the time taken so far (half of it, up to 5 seconds), so
# that a full table, carried into every batch, is carried a few times only.
batch_seconds <- function(elapsed) max(0.5, min(5, elapsed / 2))

# Runs the ranges `pending` of the enumeration in this process: runs of
# consecutive ranges, from the next range to merge on, in batches each run
# and merged in one native call, sized by the time per range (that of the
# range the estimate timed, until batches have been timed). Results that
# wait in the buffer (from a checkpoint, or the estimate's range) are
# merged when the merge reaches them. The merge is that of the ranges run
# one by one. The option quillmoor.batch_ranges caps the ranges of a batch.
stream_run_process <- function(en, pending) {
  shared <- en$shared
  data <- stream_prepared(shared)
  computation <- shared$computation
  if (!is.null(en$task_reference)) computation$screenReference <- en$task_reference
  enumeration_merge(en, force = TRUE)
  pending <- pending[pending >= en$next_id]
  per_range <- process_estimate(en, pending, data, computation)
  pending <- setdiff(pending, as.integer(names(en$buffer)))
  elapsed <- 0
  n_run <- 0L
  enumeration_merge(en, force = TRUE)
  pending <- pending[pending >= en$next_id]
  while (length(pending) > 0L) {
    # The ranges from the next one to merge on that have not run.
    run <- pending[seq_len(match(FALSE, diff(c(pending, Inf)) == 1L))]
    if (run[1L] != en$next_id) stop("internal error: the ranges to run skip a range")
    rate <- if (n_run > 0L) elapsed / n_run else per_range
    n <- if (rate > 0) min(length(run), max(1, floor(batch_seconds(elapsed) / rate))) else
      length(run)
    n <- as.integer(min(n, getOption("quillmoor.batch_ranges", Inf)))
    ids <- run[seq_len(n)]
    bounds <- en$bounds[c(ids[1L], ids + 1L)]
    began <- proc.time()[["elapsed"]]
    value <- native_stream_ranges(shared$kind, data, shared$model_prior, bounds, shared$keep,
                                  computation, en$merged)
    elapsed <- elapsed + proc.time()[["elapsed"]] - began
    n_run <- n_run + n
    warnings <- attr(value, "warnings")
    attr(value, "warnings") <- NULL
    if (length(warnings) > 0L) en$warnings <- sum_warning_counts(list(en$warnings, warnings))
    en$merged <- value
    en$next_id <- en$next_id + n
    pending <- pending[-seq_len(n)]
    # Results buffered beyond the ranges just run join the merge now.
    enumeration_merge(en, force = TRUE)
    pending <- pending[pending >= en$next_id]
    en$n_done <- en$n_done + n
    if (!is.null(en$bar)) utils::setTxtProgressBar(en$bar, en$n_done)
    enumeration_save(en, force = FALSE)
  }
  invisible(NULL)
}

# The time the ranges `pending` take in this process, from a few of them:
# the prepared data set up through the last model of the space (every
# covariate in at its largest degree, which forms every cross-product of
# the columns), then a 64th of the ranges (consecutive, from the middle of
# `pending`) run in one call and timed. The estimate (the set-up's time,
# which a search of a few models on many observations is mostly, and the
# time per range of the sample times the ranges) is kept in `en$estimate`
# and announced above a minute. When the ranges would go in one batch anyway
# (their time within a first batch's, and no cap on the ranges of a
# batch), the sample's results are dropped, so that the whole run is one
# call with nothing to merge beside it, and 0 is returned; otherwise they
# are left in the buffer to be merged in their turn (the sample is then
# work the search does anyway) and the seconds of one range are returned.
# Returns 0 as well for a space of fewer than 1024 models or fewer than
# two ranges, which run in one batch.
process_estimate <- function(en, pending, data, computation) {
  shared <- en$shared
  if (en$size < 1024 || length(pending) < 2L) return(0)
  began <- Sys.time()
  native_stream_range(shared$kind, data, shared$model_prior, c(en$size - 1, en$size), 1,
                      computation)
  setup <- as.numeric(difftime(Sys.time(), began, units = "secs"))
  from <- ceiling(length(pending) / 2)
  ids <- pending[from:min(length(pending), from + max(1L, length(pending) %/% 64L) - 1L)]
  ids <- ids[seq_len(match(FALSE, diff(c(ids, Inf)) == 1L))]
  bounds <- en$bounds[c(ids[1L], ids + 1L)]
  timed_sample <- function() {
    began <- Sys.time()
    runs <<- native_stream_ranges(shared$kind, data, shared$model_prior, bounds, shared$keep,
                                  computation, FALSE)
    as.numeric(difftime(Sys.time(), began, units = "secs"))
  }
  runs <- NULL
  elapsed <- timed_sample()
  # A sample that puts the ranges beyond one batch is timed again where that
  # costs little (up to 50 ms): in the first search of a process it builds
  # the tables of Bayes factors of its model sizes, which later ranges find
  # built, and would otherwise count them 64 times. The faster run counts;
  # both give the same results.
  if (elapsed / length(ids) * length(pending) > batch_seconds(0) && elapsed < 0.05) {
    elapsed <- min(elapsed, timed_sample())
  }
  per_range <- elapsed / length(ids)
  models <- per_range * length(pending)
  en$estimate <- setup + models
  if (en$estimate > 60) {
    message(sprintf("Enumerating %s models on 1 worker: about %s (from %s models timed)",
                    format_count(en$size), format_duration(en$estimate),
                    format_count(bounds[length(bounds)] - bounds[1L])))
  }
  if (models <= batch_seconds(0) &&
      length(pending) <= getOption("quillmoor.batch_ranges", Inf)) {
    return(0)
  }
  warnings <- attr(runs, "warnings")
  if (length(warnings) > 0L) en$warnings <- sum_warning_counts(list(en$warnings, warnings))
  for (k in seq_along(ids)) en$buffer[[as.character(ids[k])]] <- runs[[k]]
  en$n_done <- en$n_done + length(ids)
  if (!is.null(en$bar)) utils::setTxtProgressBar(en$bar, en$n_done)
  per_range
}

# Tasks ordered by the size of the model in the middle of their range
# (included covariates, smooth ones counting three times), largest first,
# ties in range order. Only the order of dispatch changes: results are
# merged in range order whatever it is.
largest_first <- function(ids, tasks, space) {
  if (length(ids) < 2L) return(ids)
  middle <- vapply(tasks[ids], function(t) floor((t$range[1L] + t$range[2L] - 1) / 2),
                   numeric(1))
  configs <- decode_models(middle, space)
  size <- rowSums(configs > 0) + 2 * rowSums(configs > 1)
  ids[order(-size, ids)]
}

# The reference of the screening of an enumeration: a hill climb from the
# null model over cheap values, each step to the best model that changes
# one covariate's degrees (ties by order), until no step improves; then the
# full log posterior of the best model it saw (NA when there is none). It
# runs natively in this process and depends on the space and prior alone,
# not on the ranges or workers. A climb that stops short of the best model
# gives a lower reference, which screens fewer models.
stream_screen_reference <- function(space, shared, max_steps = 50L) {
  computation <- shared$computation
  computation$verbose <- FALSE
  .Call("cpp_screenReference", stream_prepared(shared), shared$model_prior, unclass(computation),
        as.integer(max_steps), PACKAGE = "quillmoor")
}

# Before a search of more than about a minute: its size and an estimate of
# its time (returned) from a short timed sample of its models.
# The sample is taken from the middle of the index range, where models have
# about as many covariates as most. The last model runs first, untimed: it
# pays what an evaluation builds once per process (the prepared data, the
# cross-products of the columns), which would otherwise be taken for the
# cost of every model. A quick sample
# (doubled from one model until it takes 1 ms) decides most searches, which
# are far from a minute; its estimate errs high where later models still
# build something once (the Bayes factor tables of each model size). Only an
# estimate above 10 seconds is taken again, after a garbage collection, from
# samples run twice and timed by the faster run, doubled until one takes
# 5 ms. On workers each range adds what a range of one model takes (the
# call, the result it hands back), which weighs in small spaces cut into
# many short ranges.
announce_search <- function(space, shared, size, backend, tasks) {
  if (size < 1024) return(invisible(NULL))
  start <- floor(size / 2)
  largest <- max(1, floor(size / 64))
  # Anything the evaluation prints is dropped; the result itself is not
  # printed (printing it would cost more than the sample, and be timed).
  # A search that returns every model pays for each one it keeps and hands
  # back (and, in the table, decodes): its samples keep theirs too.
  keep_all <- !is.null(shared$keep) && shared$keep >= size
  sample_range <- function(n) {
    suppressWarnings(utils::capture.output(invisible(
      native_stream_range(shared$kind, stream_prepared(shared), shared$model_prior,
                          start + c(0, n), if (keep_all) n else 1, shared$computation))))
  }
  # Seconds a sample of n models takes (system.time counts whole milliseconds).
  time_range <- function(n) {
    began <- Sys.time()
    sample_range(n)
    as.numeric(difftime(Sys.time(), began, units = "secs"))
  }
  # From n models, doubled until a sample takes `long` seconds or is a 64th
  # of the space; run twice, a sample counts the faster of its two runs
  # (the first may build what the second finds, and either may meet a
  # garbage collection).
  timed <- function(n, long, twice) {
    first <- NULL
    repeat {
      elapsed <- time_range(n)
      if (is.null(first)) first <- elapsed
      if (twice) elapsed <- min(elapsed, time_range(n))
      if (elapsed >= long || n >= largest) break
      n <- min(2 * n, largest)
    }
    list(n = n, elapsed = elapsed, first = first)
  }
  workers <- min(backend_workers(backend), length(tasks))
  # The set-up, untimed: the data prepared and, through the last model
  # (every covariate in, at its largest degree), every cross-product of
  # the columns formed, which the timed samples would otherwise count.
  suppressWarnings(utils::capture.output(invisible(
    native_stream_range(shared$kind, stream_prepared(shared), shared$model_prior,
                        c(size - 1, size), 1, shared$computation))))
  sample <- timed(1, 0.001, twice = FALSE)
  # What a range sent to a worker costs beyond its models (the call and its
  # result), as much as a range of one model takes, times the ranges; in
  # this process the ranges run in a few native calls, whose start is
  # nothing beside their models.
  per_range <- if (identical(backend$type, "process")) 0 else sample$first * length(tasks)
  estimate <- (sample$elapsed / sample$n * size + per_range) / workers
  if (estimate > 10) {
    # A collection now, rather than one due inside a sample (some 20-40 ms:
    # little beside a search of more than 10 seconds).
    invisible(gc())
    sample <- timed(sample$n, 0.005, twice = TRUE)
    estimate <- (sample$elapsed / sample$n * size + per_range) / workers
  }
  if (estimate > 60) {
    message(sprintf("Enumerating %s models on %d worker%s: about %s (from %s models timed)",
                    format_count(size), workers, if (workers > 1L) "s" else "",
                    format_duration(estimate), format_count(sample$n)))
  }
  invisible(estimate)
}

format_duration <- function(seconds) {
  if (seconds < 120) return(sprintf("%.0f seconds", seconds))
  if (seconds < 7200) return(sprintf("%.0f minutes", seconds / 60))
  sprintf("%.1f hours", seconds / 3600)
}

# The inclusion probabilities of an enumeration from its posterior mass per
# covariate and grid position.
stream_inclusion <- function(result, space) {
  lnc <- result$logNormConst[1L]
  mass <- exp(result$logMass - lnc)
  degrees <- space$degrees
  data.frame(covariate = space$covariates,
             included = rowSums(mass[, degrees > 0, drop = FALSE]),
             smooth = rowSums(mass[, degrees > 1, drop = FALSE]),
             stringsAsFactors = FALSE, row.names = NULL)
}

# The exact meta models at cap 2 of an enumeration, from the posterior mass
# of every pattern of excluded, linear and smooth covariates it summed:
# the radix of each covariate's digit (3 for one that may be smooth, 2 for
# the others), the patterns that hold mass (mixed radix, first covariate
# fastest) and their posterior probabilities. NULL when none were summed
# (a linear-only space, more than 2^20 patterns, or a merge with results
# saved without them).
stream_meta_models <- function(result, log_norm_const) {
  meta <- result$meta
  if (is.null(meta)) return(NULL)
  list(radix = as.integer(meta$radix), pattern = as.numeric(meta$pattern),
       post = exp(meta$logMass - log_norm_const))
}
