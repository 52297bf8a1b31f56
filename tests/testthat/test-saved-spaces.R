# Normal spaces saved by a version that did not record the method of their
# Bayes factors (no "bfMethod" in their data) are evaluated as that version
# did, and one message per session says so: hyper-g through 2F1 (the exact
# integral), hyper-g/n by the integral for n <= 99 and by the Laplace
# approximation in log g beyond.

# The Laplace approximation in t = log g of the hyper-g/n Bayes factor for
# 1 - R2 = W: the log integrand at its peak plus half the log of 2 pi over
# its curvature there.
laplace_log_bf_hypergn <- function(n, p, W, a = 4) {
  log_f <- function(t) {
    g <- exp(t)
    0.5 * ((n - 1 - p) * log1p(g) - (n - 1) * log1p(W * g) - a * log1p(g / n)) + t +
      log((a - 2) / (2 * n))
  }
  peak <- stats::optimize(log_f, c(-20, 40), maximum = TRUE, tol = 1e-12)
  g <- exp(peak$maximum)
  # d^2/dt^2 log(1 + c e^t) = c g / (1 + c g)^2
  curvature <- 0.5 * ((n - 1 - p) * g / (1 + g)^2 - (n - 1) * W * g / (1 + W * g)^2 -
                        a * (g / n) / (1 + g / n)^2)
  peak$objective + 0.5 * log(2 * pi / -curvature)
}

saved_data <- function(n, seed = 61) {
  set.seed(seed)
  d <- data.frame(x1 = runif(n), x2 = runif(n), b = rbinom(n, 1, 0.4),
                  f = factor(sample(c("p", "q", "r"), n, replace = TRUE)))
  d$y <- sin(2 * pi * d$x1) + 2 * d$x2 + 0.4 * d$b + rnorm(n, sd = 0.3)
  d
}

# A space as an earlier version saved it: no "bfMethod", class
# "quillmoor_space" alone.
as_saved <- function(space) {
  space$data$bfMethod <- NULL
  class(space) <- "quillmoor_space"
  space
}

forget_note <- function() {
  rm(list = ls(quillmoor:::bayes_factor_notes), envir = quillmoor:::bayes_factor_notes)
}

test_that("a saved space says once that it keeps the method it was saved with", {
  forget_note()
  on.exit(forget_note(), add = TRUE)
  d <- saved_data(150)
  space <- model_space(y ~ x1 + x2 + b + f, d, degrees = 0:3, basis_dim = 5)
  saved <- as_saved(space)
  cfg <- c(x1 = 3, x2 = 1, b = 1, f = 0)
  expect_message(old <- log_marg_lik(saved, cfg), "saved by an earlier version")
  # once per session: neither the next call nor a search repeats it
  expect_no_message(again <- log_marg_lik(saved, cfg))
  expect_identical(again, old)
  expect_no_message(models <- without_grid_warning(search_exhaustive(saved, progress = FALSE)))
  row <- models$x1 == 3 & models$x2 == 1 & models$b == 1 & models$f == 0
  expect_equal(models$logMargLik[row], old, tolerance = 1e-12)
  # a space built now says nothing, and gives the integral's value
  expect_no_message(now <- log_marg_lik(space, cfg))
  expect_gt(abs(now - old), 1e-3)
})

test_that("saved spaces get the Bayes factors of their method, against independent oracles", {
  forget_note()
  on.exit(forget_note(), add = TRUE)
  cases <- expand.grid(n = c(60, 150), prior = c("hyper-g/n", "hyper-g"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    d <- saved_data(cs$n)
    saved <- as_saved(model_space(y ~ x1 + x2 + b + f, d, degrees = 0:1, g_prior = cs$prior))
    S <- sum((d$y - mean(d$y))^2)
    for (cfg in list(c(1, 1, 0, 0), c(1, 1, 1, 1))) {
      fit <- lm(reformulate(c("x1", "x2", "b", "f")[cfg == 1], "y"), d)
      p <- length(coef(fit)) - 1
      W <- sum(resid(fit)^2) / S
      # the classic method: 2F1, which is the integral, for hyper-g; for
      # hyper-g/n the integral up to n = 99, the Laplace approximation beyond
      log_bf <- if (cs$prior == "hyper-g/n" && cs$n >= 100) {
        laplace_log_bf_hypergn(cs$n, p, W)
      } else {
        oracle_log_bf(cs$n, p, W, cs$prior)
      }
      got <- suppressMessages(log_marg_lik(saved, setNames(cfg, saved$covariates)))
      expect_lt(abs(got - (-(cs$n - 1) / 2 * log(S) + log_bf)), 1e-7,
                label = paste(cs$prior, cs$n, paste(cfg, collapse = "")))
    }
  }
})

test_that("generalised spaces and spaces with a method give no such message", {
  forget_note()
  on.exit(forget_note(), add = TRUE)
  for (case in user_space_cases[c("normal_linear", "normal_factor", "binomial_linear")]) {
    space <- suppressMessages(user_space(case))
    cfg <- rep(1, length(space$covariates))
    expect_no_message(log_marg_lik(space, cfg))
  }
  expect_false(exists("classic", envir = quillmoor:::bayes_factor_notes))
})

test_that("a space whose method is not one of the two is refused", {
  space <- model_space(y ~ x1 + x2, saved_data(60), degrees = 0:1)
  space$data$bfMethod <- "classic"
  expect_error(log_marg_lik(space, c(1, 1)), "bfMethod")
})
