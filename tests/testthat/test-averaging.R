# Model averaging over the best models of a search.

averaging_space <- function() {
  dat <- sampling_data(n = 60)
  space <- model_space(y ~ x1 + x2 + x3, dat, degrees = 0:3, basis_dim = 5,
                       smooth = "x1")
  utils::capture.output(models <- without_grid_warning(search_exhaustive(space)))
  list(space = space, models = models, data = dat)
}

test_that("one model holding all the mass gives that model's posterior", {
  s <- averaging_space()
  best <- unlist(s$models[1, s$space$covariates])
  set.seed(12)
  single <- sample_posterior(s$space, best, samples = 300)
  # top = 1, and a table in which every other model has probability 0.
  one_mass <- s$models
  one_mass$post <- c(1, rep(0, nrow(one_mass) - 1))
  for (avg_args in list(list(models = s$models, top = 1),
                        list(models = one_mass, top = 5))) {
    set.seed(12)
    avg <- do.call(average_models, c(avg_args, list(space = s$space, samples = 300)))
    expect_equal(avg$models$draws[1], 300L)
    for (v in names(single$curves)) {
      expect_equal(avg$curves[[v]]$draws, single$curves[[v]]$draws, tolerance = 1e-10)
    }
    expect_equal(names(avg$curves), names(single$curves))
    expect_equal(coef(avg), coef(single), tolerance = 1e-10)
    expect_equal(fitted(avg), fitted(single), tolerance = 1e-10)
    new <- s$data[1:5, ]
    expect_equal(predict(avg, new, interval = "credible"),
                 predict(single, new, interval = "credible"), tolerance = 1e-10)
  }
})

test_that("draws follow the posterior probabilities of the models", {
  s <- averaging_space()
  top <- 6
  set.seed(5)
  avg <- average_models(s$models, s$space, top = top, samples = 20000, curve_points = 11)
  post <- s$models$post[seq_len(top)]
  expect_equal(avg$models$weight, post / sum(post))
  expect_equal(avg$models$post, post)
  expect_equal(sum(avg$models$draws), 20000)
  test <- suppressWarnings(stats::chisq.test(avg$models$draws, p = avg$models$weight))
  expect_gt(test$p.value, 1e-3)
  # Each component holds as many draws as it was allotted, from its model.
  drawn <- avg$models$draws[avg$models$draws > 0]
  expect_equal(vapply(avg$components, `[[`, 1, "samples"), drawn)
  configs <- as.matrix(avg$models[avg$models$draws > 0, s$space$covariates])
  for (k in seq_along(avg$components)) {
    expect_equal(unname(avg$components[[k]]$config), unname(configs[k, ]))
  }
})

test_that("a covariate's averaged curve is 0 in the models without it", {
  s <- averaging_space()
  # Three models: x2 excluded from the second and third.
  models <- s$models
  keep <- which(models$x2 == 0)[1:2]
  chosen <- models[c(1, keep), ]
  chosen$post <- c(0.5, 0.3, 0.2)
  set.seed(8)
  avg <- average_models(chosen, s$space, top = 3, samples = 3000, curve_points = 21)
  counts <- avg$models$draws
  x2 <- avg$curves$x2$draws
  expect_equal(nrow(x2), 3000)
  with_x2 <- seq_len(counts[1])
  expect_true(all(x2[-with_x2, ] == 0))
  expect_equal(x2[with_x2, ], avg$components[[1]]$curves$x2$draws)
  # The averaged mean curve is the draw-weighted mixture of the model curves.
  x1_means <- lapply(avg$components, function(p) colMeans(p$curves$x1$draws))
  mixture <- Reduce(`+`, Map(`*`, x1_means, counts / 3000))
  expect_equal(colMeans(avg$curves$x1$draws), mixture)
  sm <- summary(avg)
  expect_equal(sm$inclusion$included[sm$inclusion$covariate == "x2"], counts[1] / 3000)
  expect_output(print(sm), "Model average of 3 models")
  expect_output(print(avg), "3000 draws")
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  curves <- plot(avg)
  grDevices::dev.off()
  expect_true(all(names(curves) %in% s$space$covariates))
  p <- predict(avg, s$data[1:4, ], interval = "prediction")
  expect_equal(dim(p), c(4L, 3L))
  expect_true(all(p[, "lwr"] < p[, "upr"]))
})

test_that("bad arguments of average_models() name what is wrong", {
  s <- averaging_space()
  bad_post <- s$models
  bad_post$post <- NaN
  cases <- list(
    list(args = list(models = list()), msg = "`models` must be a models table"),
    list(args = list(top = 0), msg = "`top` must be a single whole number >= 1"),
    list(args = list(samples = 0), msg = "`samples` must be a single whole number >= 1"),
    list(args = list(models = bad_post), msg = "no model with a positive posterior"),
    list(args = list(models = s$models[, c("x1", "post")]), msg = "`models` has 1 columns"),
    list(args = list(space = "a space"), msg = "`space` must be a model space")
  )
  for (case in cases) {
    args <- list(models = s$models, space = s$space, samples = 10)
    args[names(case$args)] <- case$args
    expect_error(do.call(average_models, args), case$msg, fixed = TRUE)
  }
})
