# Data prepared once per process for the ranges of an enumeration: every
# range gives what it gives on data of its own, however the space is split
# and in whatever order the ranges run on the prepared data.

# Every kind of space the enumeration accepts, and a logistic one.
pr_spaces <- function() {
  d <- enum_data(seed = 11)
  c(enum_spaces(d),
    list(binomial = model_space(x3 ~ x1 + x2 + f, d, family = binomial(), degrees = 0:2,
                                basis_dim = 5, control = glm_options(verbose = FALSE))))
}

test_that("ranges on prepared data equal ranges on their own data, however split", {
  for (kind in names(pr_spaces())) {
    space <- pr_spaces()[[kind]]
    size <- quillmoor:::space_size(space)
    computation <- quillmoor:::search_computation(space, FALSE)
    set.seed(5)
    splits <- list(seq_len(size - 1), sort(sample(size - 1, 5)), floor(size / 2),
                   numeric(0), c(1, size - 1))
    for (cuts in splits) {
      bounds <- sort(unique(c(0, cuts, size)))
      ranges <- lapply(seq_len(length(bounds) - 1L), function(i) bounds[i + 0:1])
      for (keep in c(size, 3)) {
        own <- lapply(ranges, function(r) {
          quillmoor:::native_stream_range(kind_of(space), space$data, "dependent", r, keep, computation)
        })
        # One set of prepared data for all ranges, run in a shuffled order so
        # that each meets the cross-products the ranges before it formed.
        prepared <- quillmoor:::native_stream_prepare(kind_of(space), space$data, computation)
        shared <- vector("list", length(ranges))
        for (i in sample(length(ranges))) {
          shared[[i]] <- quillmoor:::native_stream_range(kind_of(space), prepared, "dependent", ranges[[i]],
                                                         keep, computation)
        }
        info <- paste(kind, "cuts", length(cuts), "keep", keep)
        expect_identical(shared, own, info = info)
        expect_identical(quillmoor:::native_stream_merge(shared, keep),
                         quillmoor:::native_stream_merge(own, keep), info = info)
      }
    }
  }
})

test_that("an enumeration is the same in this process and on workers, merged either way", {
  skip_on_cran()
  for (kind in c("linear", "factor", "poisson")) {
    space <- pr_spaces()[[kind]]
    size <- quillmoor:::space_size(space)
    for (tasks in c(1L, 3L, 7L, 512L)) {
      old <- options(quillmoor.search_tasks = tasks)
      local <- suppressWarnings(search_exhaustive(space, progress = FALSE))
      # Kept best models (merged in batches, with floors) and a full table
      # (merged once) from the same ranges.
      best <- quillmoor:::stream_search(space, "dependent", 5, NULL, FALSE, NULL)$result
      full <- quillmoor:::stream_search(space, "dependent", size, NULL, FALSE, NULL)$result
      expect_identical(best$index, full$index[1:5], info = paste(kind, tasks))
      expect_identical(best$logNormConst, full$logNormConst, info = paste(kind, tasks))
      expect_identical(best$logMass, full$logMass, info = paste(kind, tasks))
      if (tasks == 7L) {
        expect_identical(suppressWarnings(search_exhaustive(space, progress = FALSE,
                                                            cluster = 2)), local,
                         info = kind)
      }
      options(old)
    }
  }
})

test_that("prepared data are refused where they do not belong", {
  spaces <- pr_spaces()
  normal <- quillmoor:::native_stream_prepare("normal", spaces$linear$data)
  glm <- quillmoor:::native_stream_prepare("glm", spaces$poisson$data,
                                           quillmoor:::search_computation(spaces$poisson,
                                                                          FALSE))
  computation <- quillmoor:::search_computation(spaces$poisson, FALSE)
  expect_error(quillmoor:::native_stream_range("glm", normal, "dependent", c(0, 4), 4, computation),
               "of a normal space")
  expect_error(quillmoor:::native_stream_range("normal", glm, "dependent", c(0, 4), 4),
               "of a generalised space")
  # Saved and read back, or sent to another process: empty there.
  moved <- unserialize(serialize(normal, NULL))
  expect_error(quillmoor:::native_stream_range("normal", moved, "dependent", c(0, 4), 4),
               "belong to another process")
  # ... and prepared again by the ranges of a search.
  shared <- list(kind = "normal", data = spaces$linear$data, model_prior = "dependent", keep = 4,
                 computation = NULL,
                 prepared = list2env(list(ptr = moved, pid = Sys.getpid() + 1L)))
  expect_identical(quillmoor:::stream_task(list(range = c(0, 4)), shared)$value,
                   quillmoor:::native_stream_range("normal", spaces$linear$data, "dependent", c(0, 4), 4))
  expect_error(quillmoor:::native_stream_prepare("normal", normal), "data list of a space")
  expect_error(quillmoor:::native_stream_range("normal", methods::new("externalptr"), "dependent",
                                               c(0, 4), 4), "external pointer")
})

test_that("a search prepares its data once in this process", {
  for (kind in c("linear", "factor", "poisson")) {
    space <- pr_spaces()[[kind]]
    calls <- new.env()
    calls$n <- 0
    count <- function() calls$n <- calls$n + 1
    suppressMessages(trace("native_stream_prepare", bquote(.(count)()),
                           where = asNamespace("quillmoor"), print = FALSE))
    old <- options(quillmoor.search_tasks = 9L)
    models <- suppressWarnings(search_exhaustive(space, progress = FALSE))
    options(old)
    suppressMessages(untrace("native_stream_prepare", where = asNamespace("quillmoor")))
    # Nine ranges (and, for the generalised space, the screening reference)
    # on one set of prepared data.
    expect_identical(calls$n, 1, info = kind)
    expect_identical(nrow(models), as.integer(quillmoor:::space_size(space)), info = kind)
  }
})
