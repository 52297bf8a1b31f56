# What the searches give back: models that cannot be evaluated, collected
# warnings, console output, the chain's cache and its counts, the flat prior,
# and the methods a models table refuses.

results_data <- function(n = 50, seed = 31) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), x3 = rbinom(n, 1, 0.5))
  d$y <- 0.6 * sin(2 * pi * d$x1) + 0.3 * d$x2 + rnorm(n, sd = 0.8)
  d
}

results_space <- function() {
  model_space(y ~ x1 + x2 + x3, results_data(), degrees = 0:3, basis_dim = 5)
}

key_of <- function(models, covariates) {
  apply(as.matrix(models[covariates]), 1, paste, collapse = "-")
}

test_that("models that cannot be evaluated get post 0 and one warning", {
  mt <- mtcars[1:8, ]
  space <- model_space(mpg ~ cyl + disp + hp + drat + wt + qsec + vs + am, mt, degrees = 0:1)
  expect_warning(models <- search_exhaustive(space, progress = FALSE),
                 paste0("^1 of 256 models could not be evaluated: 1 with n < p \\+ 1 ",
                        ".*post 0 .* other 255 models$"))
  covs <- space$covariates
  bad <- is.nan(models$logMargLik)
  expect_identical(sum(bad), 1L)
  expect_true(all(rowSums(models[bad, covs]) == 8))
  expect_identical(models$post[bad], rep(0, 1))
  # the models with n = p + 1 fit exactly whatever g: Bayes factor 1, the
  # value of the intercept-only model
  saturated <- rowSums(models[covs]) == 7
  null_value <- models$logMargLik[rowSums(models[covs]) == 0]
  expect_equal(models$logMargLik[saturated], rep(null_value, 8), tolerance = 1e-12)
  expect_true(all(is.na(models$R2[bad])))
  expect_false(is.unsorted(rev(models$post)))
  # The posterior of the others, normalised in R.
  lp <- models$logMargLik[!bad] + models$logPrior[!bad]
  expect_equal(models$post[!bad], exp(lp - max(lp)) / sum(exp(lp - max(lp))), tolerance = 1e-12)
  incl <- inclusion_probs(models)
  expect_false(anyNA(incl$included))
  for (j in seq_along(covs)) {
    expect_equal(incl$included[j], sum(models$post[models[[covs[j]]] > 0]))
  }
  # The same on a cluster.
  skip_on_cran()
  skip_if_not_installed("parallel")
  expect_warning(split <- search_exhaustive(space, cluster = 2, progress = FALSE),
                 "1 of 256 models could not be evaluated")
  expect_equal(split$post, models$post, tolerance = 1e-13)
})

test_that("an exactly collinear column: singular designs named as such", {
  d <- results_data()
  d$x4 <- 2 * d$x2 + 1
  space <- model_space(y ~ x2 + x3 + x4, d, degrees = 0:1)
  expect_warning(models <- search_exhaustive(space, progress = FALSE),
                 "^2 of 8 models could not be evaluated: 2 with a singular design \\(collinear covariates\\)")
  both <- models$x2 == 1 & models$x4 == 1
  expect_identical(is.nan(models$logMargLik), both)
  expect_equal(sum(models$post), 1, tolerance = 1e-12)
})

test_that("native warnings are collected into one per search", {
  raise <- function(msgs) {
    got <- character(0)
    withCallingHandlers(raise_collected_warnings(msgs), warning = function(w) {
      got <<- c(got, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    got
  }
  laplace <- sprintf(paste("Using the Laplace approximation for call hyp2f1(%f, 1.0, 2.0,",
                           "0.5) because result was infinite"), 1:4)
  # Counts as the native searches return them, added over two chunks.
  chunks <- list(structure(list(), warnings = c(stats::setNames(c(1L, 2L), laplace[1:2]),
                                                "other trouble" = 1L)),
                 structure(list(), warnings = c(stats::setNames(c(1L, 1L), laplace[3:4]),
                                                "other trouble" = 1L, once = 1L)))
  counts <- warning_counts(chunks)
  expect_identical(unname(counts[c(laplace, "other trouble", "once")]), c(1L, 2L, 1L, 1L, 2L, 1L))
  got <- raise(counts)
  expect_length(got, 3)
  expect_match(got[1], "Laplace approximation for 5 model evaluations")
  expect_identical(got[2:3], c("other trouble (2 times in this search)", "once"))
  expect_length(raise(warning_counts(list(list()))), 0)

  # A real search at large n under hyper-g with the classic Bayes factor
  # (a data list without "bfMethod": 2F1 with its Laplace fallback): as many
  # evaluations in the one warning as the native routine warns. The default
  # method warns for none.
  set.seed(4)
  n <- 10000
  d <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n))
  d$y <- d$a + 0.5 * d$b + rnorm(n, sd = 0.05)
  space <- model_space(y ~ a + b + c, d, degrees = 0:1, g_prior = "hyper-g")
  expect_no_warning(search_exhaustive(space, progress = FALSE))
  space$data$bfMethod <- NULL
  native <- 0L
  withCallingHandlers(
    utils::capture.output(native_exhaustive2(space$data, "dependent", enumerate_models(space))),
    warning = function(w) {
      if (grepl("^Using the Laplace", conditionMessage(w))) native <<- native + 1L
      invokeRestart("muffleWarning")
    })
  expect_gt(native, 1L)
  got <- character(0)
  withCallingHandlers(search_exhaustive(space, progress = FALSE), warning = function(w) {
    got <<- c(got, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_length(got, 1)
  expect_match(got, sprintf("Laplace approximation for %d model evaluations", native))
})

# The three counts a chain prints at its end with progress = TRUE, read back
# from the console text to hold them against the counts returned as data.
printed_counts <- function(console) {
  text <- paste(console, collapse = "\n")
  count <- function(label) {
    m <- regmatches(text, regexec(paste0(label, ":\\s+(-?[0-9]+)"), text))[[1L]]
    if (length(m) == 2L) as.integer(m[2L]) else NA_integer_
  }
  c(nonIdentifiable = count("Number of non-identifiable model proposals"),
    cached = count("Number of total cached models"),
    returned = count("Number of returned models"))
}

test_that("progress = FALSE prints nothing; the chain's counts are attributes", {
  space <- results_space()
  expect_identical(capture.output(quiet <- search_exhaustive(space, progress = FALSE)),
                   character(0))
  shown <- capture.output(loud <- search_exhaustive(space, progress = TRUE))
  expect_identical(quiet, loud)
  expect_true(any(grepl("|", shown, fixed = TRUE)))
  set.seed(3)
  expect_identical(capture.output(quiet <- search_stochastic(space, chain_length = 300,
                                                              n_cache = 10, n_models = 4,
                                                              progress = FALSE)),
                   character(0))
  set.seed(3)
  shown <- capture.output(loud <- search_stochastic(space, chain_length = 300, n_cache = 10,
                                                    n_models = 4, progress = TRUE))
  expect_identical(quiet, loud)
  printed <- printed_counts(shown)
  expect_identical(attr(quiet, "numNonIdentifiable"), printed[["nonIdentifiable"]])
  expect_identical(attr(quiet, "numCached"), printed[["cached"]])
  expect_identical(attr(quiet, "numCached"), attr(quiet, "numVisited"))
  expect_identical(attr(quiet, "numReturned"), 4L)
  # Proposals that cannot be evaluated are counted.
  mt <- mtcars[1:8, ]
  tight <- model_space(mpg ~ cyl + disp + hp + drat + wt + qsec + vs + am, mt, degrees = 0:1)
  set.seed(5)
  out <- capture.output(chain <- search_stochastic(tight, chain_length = 3000, progress = TRUE))
  expect_gt(attr(chain, "numNonIdentifiable"), 0L)
  expect_identical(attr(chain, "numNonIdentifiable"), printed_counts(out)[["nonIdentifiable"]])
})

test_that("chain results: inclusion probabilities and meta models over the whole cache", {
  space <- results_space()
  covs <- space$covariates
  exact <- search_exhaustive(space, progress = FALSE)
  set.seed(7)
  top <- search_stochastic(space, chain_length = 4000, n_models = 3, progress = FALSE)
  expect_identical(nrow(top), 3L)
  expect_identical(attr(top, "n_cache"), 32L)
  expect_false(attr(top, "cacheFull"))
  expect_identical(attr(inclusion_probs(top), "estimate"), "cache")
  expect_equal(plain_inclusion(inclusion_probs(top)), inclusion_probs(exact), tolerance = 1e-10)
  expect_equal(aggregate_models(top, cap = 2), aggregate_models(exact, cap = 2),
               tolerance = 1e-10)
  expect_equal(plain_inclusion(summary(top)$inclusion), inclusion_probs(exact),
               tolerance = 1e-10)
  # Rows taken out of the result are a table of their own.
  two <- top[1:2, ]
  expect_equal(inclusion_probs(two)$included,
               unname(colSums(two$post * (as.matrix(two[covs]) > 0))), tolerance = 1e-14)
  expect_equal(sum(aggregate_models(two, cap = 1)$prob), sum(two$post), tolerance = 1e-14)
  # Several chains: the union of the caches.
  set.seed(8)
  merged <- search_stochastic(space, chain_length = 1500, chains = 2, n_models = 2,
                              progress = FALSE)
  expect_equal(aggregate_models(merged, cap = 2), aggregate_models(exact, cap = 2),
               tolerance = 1e-10)
})

test_that("the default cache, and the note when it fills up", {
  space <- results_space()
  set.seed(1)
  small <- search_stochastic(space, chain_length = 10, progress = FALSE)
  expect_identical(attr(small, "n_cache"), 11L)
  expect_false(attr(small, "cacheFull"))
  expect_false(any(grepl("filled up", capture.output(print(small)))))
  set.seed(1)
  full <- search_stochastic(space, chain_length = 2000, n_cache = 5, progress = FALSE)
  expect_true(attr(full, "cacheFull"))
  expect_identical(nrow(attr(full, "cache")$configs), 5L)
  out <- gsub("\\s+", " ", paste(capture.output(print(full)), collapse = " "))
  expect_match(out, "cache of 5 models filled up.*cover only the cached models")
  expect_match(paste(capture.output(print(summary(full))), collapse = " "), "filled up")
})

test_that("the uniform model prior is flat", {
  space <- results_space()
  flat <- search_exhaustive(space, model_prior = "uniform", progress = FALSE)
  expect_identical(unique(flat$logPrior), 0)
  expect_equal(flat$post, exp(flat$logMargLik) / sum(exp(flat$logMargLik)), tolerance = 1e-12)
  set.seed(2)
  chain <- search_stochastic(space, model_prior = "uniform", chain_length = 300,
                             progress = FALSE)
  expect_identical(unique(chain$logPrior), 0)
  expect_identical(attr(chain, "model_prior"), "uniform")
  expect_error(search_exhaustive(space, model_prior = "flat"), "`model_prior` must be one of")
})

test_that("coef, fitted and predict of a models table point to sample_posterior()", {
  models <- search_exhaustive(results_space(), progress = FALSE)
  for (f in list(coef, fitted, predict)) {
    expect_error(f(models), "needs a posterior sample.*sample_posterior\\(space, config\\)")
  }
})

test_that("the inclusion plot marks linear-only covariates", {
  models <- search_exhaustive(results_space(), progress = FALSE)
  expect_identical(linear_only_covariates(models, c("x1", "x2", "x3")), c(FALSE, FALSE, TRUE))
  expect_identical(linear_only_covariates(as.data.frame(unclass(models))[1:3], "x1"), FALSE)
  heights <- inclusion_heights(models)
  expect_identical(colnames(heights), c("x1", "x2", "x3"))
  expect_true(is.na(heights["smooth", "x3"]))
  expect_false(anyNA(heights[, c("x1", "x2")]))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  incl <- plot(models)
  expect_equal(incl, inclusion_probs(models))
})

test_that("columns taken out of a models table print as a data frame", {
  models <- search_exhaustive(results_space(), progress = FALSE)
  part <- models[1:3, c("logMargLik", "R2")]
  out <- capture.output(vis <- withVisible(print(part)))
  expect_false(vis$visible)
  expect_identical(out, capture.output(print(data.frame(logMargLik = models$logMargLik[1:3],
                                                        R2 = models$R2[1:3]))))
})
