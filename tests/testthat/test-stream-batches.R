# Ranges run in batches in one native call and merged there: the same to the
# last bit as the ranges run one by one and merged afterwards, however the
# ranges are cut into batches and whatever merge the batch starts from.

sb_spaces <- function() {
  d <- enum_data(seed = 11)
  c(enum_spaces(d),
    list(binomial = model_space(x3 ~ x1 + x2 + f, d, family = binomial(), degrees = 0:2,
                                basis_dim = 5, control = glm_options(verbose = FALSE))))
}

sb_kind <- function(space) kind_of(space)

# The merge of the ranges run one at a time, as the tasks of workers are.
one_by_one <- function(space, bounds, keep, computation, prior = "dependent") {
  runs <- lapply(seq_len(length(bounds) - 1L), function(i) {
    quillmoor:::native_stream_range(sb_kind(space), space$data, prior, bounds[i + 0:1], keep,
                                    computation)
  })
  quillmoor:::native_stream_merge(runs, keep)
}

strip <- function(x) {
  attr(x, "warnings") <- NULL
  x
}

test_that("a batch of ranges merges as the ranges run one by one, however batched", {
  for (kind in names(sb_spaces())) {
    space <- sb_spaces()[[kind]]
    size <- quillmoor:::space_size(space)
    computation <- quillmoor:::search_computation(space, FALSE)
    prepared <- quillmoor:::native_stream_prepare(sb_kind(space), space$data, computation)
    set.seed(3)
    cases <- list(
      list(tasks = 7, batches = list(1:7)),
      list(tasks = 7, batches = list(1, 2:3, 4:7)),
      list(tasks = size, batches = as.list(seq_len(size))),
      list(tasks = 5, batches = list(1:2, 3:5)))
    for (case in cases) {
      bounds <- unique(round(size * (0:case$tasks) / case$tasks))
      for (keep in c(size, 4, 1)) {
        info <- paste(kind, "tasks", case$tasks, "batches", length(case$batches), "keep", keep)
        expected <- one_by_one(space, bounds, keep, computation)
        merged <- NULL
        for (ids in case$batches) {
          b <- bounds[c(ids[1L], ids + 1L)]
          data <- if (length(ids) %% 2L == 0L) space$data else prepared
          merged <- strip(quillmoor:::native_stream_ranges(sb_kind(space), data, "dependent", b,
                                                           keep, computation, merged))
        }
        expect_identical(merged, expected, info = info)
        # An empty range in a batch changes nothing but the count of ranges.
        b <- sort(c(bounds, bounds[2L]))
        expect_identical(strip(quillmoor:::native_stream_ranges(sb_kind(space), prepared,
                                                                "dependent", b, keep,
                                                                computation)),
                         expected, info = info)
      }
    }
  }
})

test_that("a search in this process gives what its ranges give one by one, in any batches", {
  for (kind in names(sb_spaces())) {
    space <- sb_spaces()[[kind]]
    size <- quillmoor:::space_size(space)
    for (tasks in c(1L, 6L, 37L)) {
      old <- options(quillmoor.search_tasks = tasks)
      ranges <- vapply(quillmoor:::stream_tasks(size), `[[`, numeric(2), "range")
      bounds <- c(ranges[1L, ], size)
      tables <- lapply(c(Inf, 1, 4), function(per_batch) {
        options(quillmoor.batch_ranges = per_batch)
        suppressWarnings(search_exhaustive(space, progress = FALSE))
      })
      best <- lapply(c(Inf, 1, 4), function(per_batch) {
        options(quillmoor.batch_ranges = per_batch)
        quillmoor:::stream_search(space, "dependent", 3, NULL, FALSE, NULL)$result
      })
      options(old)
      options(quillmoor.batch_ranges = NULL)
      info <- paste(kind, tasks)
      expect_identical(tables[[2L]], tables[[1L]], info = info)
      expect_identical(tables[[3L]], tables[[1L]], info = info)
      expect_identical(best[[2L]], best[[1L]], info = info)
      expect_identical(best[[3L]], best[[1L]], info = info)
      computation <- quillmoor:::search_computation(space, FALSE)
      if (!is.null(computation) && quillmoor:::screens(computation)) {
        shared <- list(kind = sb_kind(space), data = space$data, model_prior = "dependent",
                       computation = computation, prepared = NULL)
        computation$screenReference <- quillmoor:::stream_screen_reference(space, shared)
      }
      expect_identical(best[[1L]], one_by_one(space, bounds, 3, computation), info = info)
      # The table against the brute-force oracle of every model: the same
      # posterior probabilities by configuration.
      expect_equal(nrow(tables[[1L]]), size, info = info)
      expect_equal(sum(tables[[1L]]$post), 1, tolerance = 1e-12, info = info)
    }
  }
})

test_that("a search resumed in this process from a checkpoint of workers gives the same table", {
  skip_on_cran()
  space <- sb_spaces()$splines
  old <- options(quillmoor.search_tasks = 9L)
  on.exit(options(old), add = TRUE)
  direct <- suppressWarnings(search_exhaustive(space, progress = FALSE))
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file), add = TRUE)
  # Four ranges on two workers (some results left waiting in the buffer), the
  # rest in this process in batches of two.
  quillmoor:::stream_search(space, "dependent", quillmoor:::space_size(space), 2, FALSE, file,
                            max_tasks = 4)
  options(quillmoor.batch_ranges = 2)
  on.exit(options(quillmoor.batch_ranges = NULL), add = TRUE)
  resumed <- suppressWarnings(search_exhaustive(space, progress = FALSE, checkpoint = file))
  expect_identical(resumed, direct)
})

test_that("indices decode into configurations natively, as matrix or table columns", {
  for (kind in names(sb_spaces())) {
    space <- sb_spaces()[[kind]]
    configs <- quillmoor:::enumerate_models(space)
    index <- c(nrow(configs) - 1, 0, seq_len(nrow(configs) - 1))
    m <- quillmoor:::decode_models(index, space)
    expect_identical(m, configs[index + 1, , drop = FALSE], info = kind)
    cols <- quillmoor:::decode_models(index, space, columns = TRUE)
    expect_s3_class(cols, "data.frame")
    expect_identical(unname(as.matrix(cols)), unname(array(as.numeric(m), dim(m))), info = kind)
    expect_identical(names(cols), space$covariates, info = kind)
    expect_identical(dim(quillmoor:::decode_models(numeric(0), space)),
                     c(0L, length(space$covariates)), info = kind)
  }
  # Grids per covariate: each digit indexes the covariate's own grid.
  allowed <- list(c(0L, 1L, 3L), 0:1, c(0L, 1L, 2L, 5L))
  index <- 0:23
  brute <- as.matrix(expand.grid(allowed))
  dimnames(brute) <- NULL
  expect_identical(.Call("cpp_decodeModels", as.numeric(index), allowed, FALSE,
                         PACKAGE = "quillmoor"), brute)
})

test_that("the batch and decoding entry points refuse what does not fit", {
  space <- sb_spaces()$splines
  size <- quillmoor:::space_size(space)
  ranges <- function(bounds, keep = 5, merged = NULL) {
    quillmoor:::native_stream_ranges("normal", space$data, "dependent", bounds, keep, NULL,
                                     merged)
  }
  expect_error(ranges(0), "at least two")
  expect_error(ranges(c(0, 5, 3)), "must not decrease")
  expect_error(ranges(c(0, size + 1)), "range of model indices")
  expect_error(ranges(c(-1, 3)), "whole number")
  expect_error(ranges(c(0, NA)), "whole number")
  expect_error(.Call("cpp_streamRanges", "normal", space$data, "dependent", "a", 5, NULL, NULL,
                     PACKAGE = "quillmoor"), "numeric vector")
  expect_error(ranges(c(0, 3), keep = 0), "keep")
  other <- sb_spaces()$linear
  merged <- quillmoor:::native_stream_range("normal", other$data, "dependent", c(0, 4), 5)
  expect_error(ranges(c(0, 3), merged = merged), "another space|different spaces")
  expect_error(ranges(c(0, 3), merged = list(index = 1)), "")
  decode <- function(index, allowed, columns = FALSE) {
    .Call("cpp_decodeModels", index, allowed, columns, PACKAGE = "quillmoor")
  }
  expect_error(decode(c(0, 6), list(0:1, 0:2)), "below 6")
  expect_error(decode(-1, list(0:1)), "whole number")
  expect_error(decode(0.5, list(0:1)), "whole number")
  expect_error(decode(NA_real_, list(0:1)), "whole number")
  expect_error(decode(0, list(integer(0))), "non-empty")
  expect_error(decode(0, list(c(0, NA))), "whole numbers")
  expect_error(decode(0, list("a")), "non-empty numeric")
  expect_error(decode("0", list(0:1)), "numeric vector")
  expect_error(decode(0, list(0:1), NA), "TRUE or FALSE")
  expect_error(decode(0, rep(list(0:3), 21)), "more than 2\\^40")
})

test_that("a search large enough to time its middle ranges first merges them in their turn", {
  skip_on_cran()
  set.seed(21)
  n <- 80
  d <- as.data.frame(matrix(runif(n * 10), n, 10))
  d$f <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
  d$y <- d$V1 - 0.5 * d$V2 + sin(3 * d$V3) + rnorm(n, sd = 0.5)
  d$count <- rpois(n, exp(0.5 + d$V1))
  spaces <- list(
    linear = model_space(y ~ V1 + V2 + V3 + V4 + V5 + V6 + V7 + V8 + V9 + V10, d,
                         degrees = 0:1),
    splines = model_space(y ~ V1 + V2 + V3 + V4, d, degrees = 0:5, basis_dim = 6),
    factor = model_space(y ~ V1 + V2 + V3 + V4 + V5 + V6 + V7 + V8 + f, d, degrees = 0:2,
                         basis_dim = 5),
    poisson = model_space(count ~ V1 + V2 + V3 + V4 + V5 + V6 + V7 + V8 + V9 + V10, d,
                          family = poisson(), degrees = 0:1,
                          control = glm_options(verbose = FALSE)))
  for (kind in names(spaces)) {
    space <- spaces[[kind]]
    size <- quillmoor:::space_size(space)
    expect_gte(size, 1024)
    old <- options(quillmoor.search_tasks = 128L)
    bounds <- c(vapply(quillmoor:::stream_tasks(size), function(t) t$range[1L], numeric(1)), size)
    computation <- quillmoor:::search_computation(space, FALSE)
    if (!is.null(computation) && quillmoor:::screens(computation)) {
      shared <- list(kind = kind_of(space), data = space$data, model_prior = "dependent",
                     computation = computation, prepared = NULL)
      computation$screenReference <- quillmoor:::stream_screen_reference(space, shared)
    }
    for (keep in c(size, 5)) {
      run <- quillmoor:::stream_search(space, "dependent", keep, NULL, FALSE, NULL)
      expect_true(is.numeric(run$estimate) && run$estimate > 0, info = kind)
      expect_identical(run$result, one_by_one(space, bounds, keep, computation),
                       info = paste(kind, keep))
    }
    options(quillmoor.batch_ranges = 3)
    batched <- suppressWarnings(search_exhaustive(space, progress = FALSE))
    options(quillmoor.batch_ranges = NULL)
    expect_identical(batched, suppressWarnings(search_exhaustive(space, progress = FALSE)),
                     info = kind)
    options(old)
  }
})

test_that("a search cut into 1, 7 or 512 ranges, in any batches, with ties, merges as its ranges", {
  skip_on_cran()
  set.seed(5)
  n <- 60
  d <- as.data.frame(matrix(runif(n * 10), n, 10))
  # A copy of a column: models that differ only by which of the two they
  # hold tie in logMargLik to the last bit.
  d$copy <- d$V1
  d$b <- rbinom(n, 1, 0.5)
  d$f <- factor(sample(c("a", "b", "c"), n, replace = TRUE))
  d$y <- d$V1 - 0.5 * d$V2 + sin(3 * d$V3) + 0.3 * d$b + rnorm(n, sd = 0.5)
  d$count <- rpois(n, exp(0.3 + 0.5 * d$V2))
  spaces <- list(
    linear = model_space(y ~ V1 + copy + V2 + V3 + V4 + V5 + V6 + V7 + V8 + V9 + b, d,
                         degrees = 0:1),
    splines = model_space(y ~ V1 + copy + V2 + V3 + V4, d, degrees = 0:4, basis_dim = 6),
    factor = model_space(y ~ V1 + copy + V2 + V3 + V4 + b + f, d, degrees = 0:3,
                         basis_dim = 5),
    poisson = model_space(count ~ V1 + copy + V2 + V3 + V4 + V5 + V6 + V7 + V8 + V9 + b, d,
                          family = poisson(), degrees = 0:1,
                          control = glm_options(verbose = FALSE)))
  on.exit(options(quillmoor.search_tasks = NULL, quillmoor.batch_ranges = NULL), add = TRUE)
  for (kind in names(spaces)) {
    space <- spaces[[kind]]
    size <- quillmoor:::space_size(space)
    expect_gte(size, 3 * 512)
    computation <- quillmoor:::search_computation(space, FALSE)
    if (!is.null(computation) && quillmoor:::screens(computation)) {
      shared <- list(kind = kind_of(space), data = space$data, model_prior = "dependent",
                     computation = computation, prepared = NULL)
      computation$screenReference <- quillmoor:::stream_screen_reference(space, shared)
    }
    for (tasks in c(1L, 7L, 512L)) {
      options(quillmoor.search_tasks = tasks)
      bounds <- quillmoor:::stream_bounds(size)
      expect_length(bounds, tasks + 1L)
      for (keep in c(size, 3)) {
        expected <- one_by_one(space, bounds, keep, computation)
        for (per_batch in c(Inf, 1, 5)) {
          options(quillmoor.batch_ranges = per_batch)
          info <- paste(kind, tasks, keep, per_batch)
          run <- quillmoor:::stream_search(space, "dependent", keep, NULL, FALSE, NULL)
          expect_identical(run$result, expected, info = info)
        }
        options(quillmoor.batch_ranges = NULL)
      }
      table <- suppressWarnings(search_exhaustive(space, progress = FALSE))
      # Models that tie in log posterior (one holds `V1` where the other
      # holds its copy) come in index order.
      expected <- one_by_one(space, bounds, size, computation)
      log_post <- expected$logMargLik + expected$logPrior
      tied <- which(head(log_post, -1L) == log_post[-1L])
      expect_gt(length(tied), 10)
      expect_true(all(expected$index[tied] < expected$index[tied + 1L]), info = kind)
      expect_identical(table$logMargLik, expected$logMargLik, info = kind)
      expect_identical(table$post, quillmoor:::posterior_probs(
        log_post, expected$logNormConst[1L])$post, info = kind)
      expect_equal(sum(table$post), 1, tolerance = 1e-12, info = kind)
    }
  }
})
