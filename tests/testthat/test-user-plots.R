# Effect plots: chosen panels, labels passed through, the scale on the y
# axis, no zero-width bars; the inclusion plot without a "smooth" legend
# where no covariate may be smooth.

# The character strings a plot writes (titles, labels, legends), from its
# display list.
plot_texts <- function(draw) {
  grDevices::pdf(NULL)
  grDevices::dev.control("enable")
  on.exit(grDevices::dev.off())
  value <- draw()
  recorded <- grDevices::recordPlot()
  out <- character(0)
  walk <- function(e) {
    if (is.character(e)) out <<- c(out, e)
    else if (is.list(e) || is.pairlist(e) || is.call(e)) for (z in as.list(e)) walk(z)
  }
  walk(recorded[[1L]])
  list(value = value, texts = out)
}

plot_fits <- lapply(user_space_cases[c("normal_factor", "binomial_factor", "poisson_spline")],
                    function(case) user_fits(suppressMessages(user_space(case)), samples = 200))

test_that("which chooses panels by name or number and returns their data", {
  avg <- plot_fits$normal_factor$avg
  all <- names(avg$curves)
  expect_gt(length(all), 2)
  res <- plot_texts(function() plot(avg, which = all[2]))
  expect_named(res$value, all[2])
  expect_equal(res$value[[1]]$mean, colMeans(avg$curves[[all[2]]]$draws))
  res <- plot_texts(function() plot(avg, which = c(3, 1)))
  expect_named(res$value, all[c(3, 1)])
  # A factor has one panel, a point and an interval per level.
  res <- plot_texts(function() plot(avg, which = "grp"))
  expect_named(res$value, "grp")
  expect_identical(res$value$grp$level, c("a", "b", "c"))
  expect_true(all(c("a", "b", "c") %in% res$texts))
  expect_error(plot(avg, which = "nope"), "`which` names 'nope'")
  expect_error(plot(avg, which = 99), "`which` must be names of the curves or numbers")
})

test_that("xlab, ylab and main pass through; the y axis names its scale", {
  scales <- c(normal_factor = "effect \\(y\\)", binomial_factor = "effect \\(log odds\\)",
              poisson_spline = "effect \\(log rate\\)")
  for (case in names(plot_fits)) {
    post <- plot_fits[[case]]$avg
    if (length(post$curves) == 0L) next
    v <- names(post$curves)[1]
    res <- plot_texts(function() plot(post, which = v))
    expect_true(any(grepl(paste0("^", scales[[case]], "$"), res$texts)), info = case)
    expect_true(v %in% res$texts)
    res <- plot_texts(function() plot(post, which = v, xlab = "my x", ylab = "my y",
                                      main = "my title"))
    expect_true(all(c("my x", "my y", "my title") %in% res$texts), info = case)
  }
  avg <- plot_fits$normal_factor$avg
  two <- names(avg$curves)[1:2]
  res <- plot_texts(function() plot(avg, which = two, main = c("first", "second")))
  expect_true(all(c("first", "second") %in% res$texts))
  expect_error(plot(avg, which = two, main = c("a", "b", "c")), "`main` must be one label")
})

test_that("indicators that no drawn model includes get no zero-width bars", {
  data <- user_data()
  space <- model_space(y ~ x1 + b + grp, data, degrees = 0:1, factors = "indicators")
  models <- data.frame(x1 = c(1, 1), b = c(1, 0), grp.b = 0, grp.c = 0, post = c(0.5, 0.5))
  set.seed(1)
  avg <- average_models(models, space, top = 2, samples = 200)
  expect_true("b" %in% names(avg$curves))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(avg))
  # An effect that is 0 in every draw: a zero-width interval.
  post <- sample_posterior(space, c(1, 1, 0, 0), samples = 50)
  post$curves$b$draws[] <- 0
  expect_silent(plot(post, which = "b"))
})

test_that("the inclusion plot of a space without smooth covariates has no smooth legend", {
  data <- user_data()
  linear <- search_exhaustive(model_space(y ~ x1 + x2 + b, data, degrees = 0:1),
                              progress = FALSE)
  res <- plot_texts(function() plot(linear))
  expect_true("included" %in% res$texts)
  expect_false("smooth" %in% res$texts)
  expect_false("linear only" %in% res$texts)
  smooth <- without_grid_warning(
    search_exhaustive(model_space(y ~ x1 + b, data, degrees = 0:2, basis_dim = 5),
                      progress = FALSE))
  res <- plot_texts(function() plot(smooth))
  expect_true(all(c("included", "smooth", "linear only") %in% res$texts))
})

test_that("a logical covariate is drawn at FALSE and TRUE; an excluded one is named", {
  set.seed(11)
  n <- 120
  d <- data.frame(x1 = runif(n), x2 = runif(n), flag = runif(n) > 0.5)
  eta <- d$x1 + 0.8 * d$flag
  d$y <- eta + rnorm(n, sd = 0.3)
  d$yb <- rbinom(n, 1, stats::plogis(2 * eta - 1.5))
  cases <- list(normal = list(f = y ~ x1 + x2 + flag, family = stats::gaussian()),
                binomial = list(f = yb ~ x1 + x2 + flag, family = stats::binomial()))
  for (kind in names(cases)) {
    space <- model_space(cases[[kind]]$f, d, family = cases[[kind]]$family, degrees = 0:3,
                         basis_dim = 5)
    set.seed(1)
    post <- sample_posterior(space, c(x1 = 2, x2 = 0, flag = 1), samples = 200)
    res <- plot_texts(function() plot(post, which = "flag"))
    expect_identical(res$value$flag$x, c(0, 1), info = kind)
    expect_true(all(c("FALSE", "TRUE") %in% res$texts), info = kind)
    # The TRUE effect lies above the FALSE one, as simulated.
    expect_gt(res$value$flag$mean[2], res$value$flag$mean[1])
    expect_error(plot(post, which = "x2"), "excludes 'x2'", info = kind)
  }
})
