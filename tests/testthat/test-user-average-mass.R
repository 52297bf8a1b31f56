# Model averages over the models that hold a share of the posterior mass: the
# models chosen, the mass printed, the cap and its message, and the warning on
# covariates the posterior includes but the average gives no curve.

for (case_name in names(user_space_cases)) {
  case <- user_space_cases[[case_name]]
  test_that(paste(case_name, ": the default average holds 99% of the posterior mass"), {
    data <- user_data()
    space <- suppressMessages(user_space(case, data))
    glm <- case$family != "gaussian"
    models <- without_grid_warning(search_exhaustive(space, progress = FALSE))
    chain <- if (glm) list(burnin = 20) else list()
    set.seed(1)
    avg <- do.call(average_models, c(list(models, space, samples = 200), chain))
    post <- sort(models$post, decreasing = TRUE)
    # The fewest best models whose probabilities reach 0.99.
    k <- which(cumsum(post) >= 0.99)[1]
    expect_identical(nrow(avg$models), k)
    expect_equal(avg$mass, sum(post[seq_len(k)]))
    expect_gte(avg$mass, 0.99)
    expect_equal(avg$models$post, post[seq_len(k)])
    expect_output(print(avg), sprintf("holding %s of the posterior mass",
                                      format(signif(avg$mass, 3))), fixed = TRUE)
    expect_output(print(summary(avg)), "of the posterior mass", fixed = TRUE)
    # A cap below that count binds, with a message that gives the mass held.
    if (k > 1) {
      set.seed(1)
      # (One model may leave a covariate without a curve: that warning is
      # tested below.)
      expect_message(capped <- suppressWarnings(do.call(
                       average_models, c(list(models, space, samples = 50, max_models = 1),
                                         chain))),
                     sprintf("the 1 best models hold %s of the posterior mass",
                             format(signif(post[1], 3))), fixed = TRUE)
      expect_identical(nrow(capped$models), 1L)
      expect_equal(capped$mass, post[1])
    }
    # mass = 1 takes every model with positive probability.
    set.seed(1)
    all_models <- suppressWarnings(do.call(average_models,
                                           c(list(models, space, samples = 50, mass = 1,
                                                  max_models = 1000), chain)))
    expect_identical(nrow(all_models$models), sum(models$post > 0))
    # `top` counts models, whatever mass they hold.
    set.seed(1)
    top2 <- suppressWarnings(do.call(average_models,
                                     c(list(models, space, top = 2, samples = 50), chain)))
    expect_identical(nrow(top2$models), 2L)
    expect_equal(top2$mass, sum(post[1:2]))
  })
}

test_that("a covariate the posterior includes without a curve in the average warns", {
  data <- user_data()
  for (case_name in c("normal_linear", "binomial_factor")) {
    space <- suppressMessages(user_space(user_space_cases[[case_name]], data))
    glm <- quillmoor:::is_glm_space(space)
    models <- without_grid_warning(search_exhaustive(space, progress = FALSE))
    v <- space$covariates[2]
    # The best model with every covariate but `v` holds 0.7 of the mass, the
    # models with `v` share 0.25: its inclusion probability is 0.25.
    with_v <- models[[v]] > 0
    others_in <- rowSums(models[setdiff(space$covariates, v)] > 0) == length(space$covariates) - 1
    best_without <- which(!with_v & others_in)[1]
    models$post <- 0
    models$post[with_v] <- 0.25 / sum(with_v)
    models$post[best_without] <- 0.7
    others <- setdiff(which(!with_v), best_without)
    models$post[others] <- 0.05 / length(others)
    chain <- if (glm) list(burnin = 20) else list()
    set.seed(1)
    expect_warning(avg <- do.call(average_models,
                                  c(list(models, space, top = 1, samples = 50), chain)),
                   sprintf("No averaged model with draws includes '%s'.*probability 0.25", v))
    expect_identical(avg$uncurved$covariate, v)
    expect_equal(avg$uncurved$inclusion, 0.25)
    expect_output(print(avg), sprintf("no curve, although included with posterior probability: %s (0.25)", v),
                  fixed = TRUE)
    grDevices::pdf(NULL)
    expect_error(plot(avg, which = v),
                 sprintf("no averaged model with draws includes '%s', although the posterior inclusion probability is 0.25", v),
                 fixed = TRUE)
    grDevices::dev.off()
    # Averaging over 99% of the mass draws `v` and is silent.
    set.seed(1)
    expect_no_warning(avg99 <- do.call(average_models,
                                       c(list(models, space, samples = 200), chain)))
    expect_true(v %in% names(avg99$curves))
    expect_identical(nrow(avg99$uncurved), 0L)
  }
})

test_that("the arguments that choose the averaged models are checked", {
  space <- suppressMessages(user_space(user_space_cases$normal_linear))
  models <- search_exhaustive(space, progress = FALSE)
  expect_error(average_models(models, space, top = 2, mass = 0.9), "`top` and `mass`")
  expect_error(average_models(models, space, top = 2, max_models = 9), "`top` and `mass`")
  for (bad in list(0, 1.5, NA, "a", c(0.5, 0.9))) {
    expect_error(average_models(models, space, mass = bad), "`mass`")
  }
  expect_error(average_models(models, space, max_models = 0), "`max_models`")
})
