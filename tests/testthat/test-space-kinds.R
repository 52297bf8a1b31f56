# The class of a model space tells its kind, normal or generalised; the
# internal generics dispatch on it, and a space saved with the class
# "quillmoor_space" alone is read by its data.

kind_class <- function(case) {
  if (case$family == "gaussian") c("quillmoor_normal_space", "quillmoor_space") else
    c("quillmoor_glm_space", "quillmoor_space")
}

test_that("every kind of space has the class of its response", {
  d <- user_data()
  for (nm in names(user_space_cases)) {
    case <- user_space_cases[[nm]]
    space <- user_space(case, d)
    expect_identical(class(space), kind_class(case), info = nm)
    expect_s3_class(space, "quillmoor_space")
  }
  # Gaussian with another link than identity is a generalised model; weights
  # and offsets leave a normal space normal.
  glm_gauss <- model_space(exp(y) ~ x1 + x2, d, family = gaussian(link = "log"),
                           degrees = 0:1, basis_dim = 5,
                           control = glm_options(verbose = FALSE))
  expect_identical(class(glm_gauss), c("quillmoor_glm_space", "quillmoor_space"))
  weighted <- model_space(y ~ x1 + x2, d, degrees = 0:3, basis_dim = 5,
                          weights = rep(c(1, 2), length.out = nrow(d)),
                          offset = rep(0.1, nrow(d)))
  expect_identical(class(weighted), c("quillmoor_normal_space", "quillmoor_space"))
})

test_that("the methods of the internal generics of spaces are registered", {
  table <- get(".__S3MethodsTable__.", envir = asNamespace("quillmoor"))
  generics <- c("sample_space_posterior", "average_options", "average_components",
                "average_diagnostics", "space_log_marg_lik", "search_computation",
                "search_diagnostics", "space_table_attributes", "row_weights",
                "observed_response", "pearson_residuals", "draw_observations",
                "draws_description", "posterior_extras", "predict_from_lp",
                "effect_scale", "space_kind_label", "print_space_computation")
  for (g in generics) {
    for (k in c("quillmoor_normal_space", "quillmoor_glm_space")) {
      expect_true(exists(paste0(g, ".", k), envir = table, inherits = FALSE),
                  info = paste(g, k))
    }
  }
})

# Everything a user does with a space, its results as they print, with the
# same random numbers for each call.
space_results <- function(space) {
  glm <- !is.null(space$data$family)
  chain <- if (glm) list(burnin = 20) else list()
  config <- stats::setNames(rep(1, length(space$covariates)), space$covariates)
  config[1L] <- max(space$degrees)
  models <- without_grid_warning(search_exhaustive(space, progress = FALSE))
  set.seed(4)
  stoch <- without_grid_warning(search_stochastic(space, chain_length = 200,
                                                  progress = FALSE))
  set.seed(5)
  post <- do.call(sample_posterior, c(list(space, config, samples = 40), chain))
  set.seed(6)
  avg <- do.call(average_models, c(list(models, space, top = 3, samples = 40), chain))
  set.seed(7)
  ppd <- predictive_draws(post)
  list(lml = log_marg_lik(space, config),
       models = as.data.frame(models), models_attr = attr(models, "family"),
       stoch = as.data.frame(stoch),
       draws = post$draws, columns = post$columns, curves = post$curves,
       avg_models = avg$models, avg_curves = avg$curves,
       resid = residuals(post, type = "pearson"),
       avg_resid = residuals(avg, type = "pearson"),
       pred = predict(post, type = "response", interval = "prediction", se.fit = TRUE),
       ppd = ppd,
       printed = c(capture.output(print(space)), capture.output(print(models)),
                   capture.output(print(post)), capture.output(print(summary(post))),
                   capture.output(print(summary(avg)))))
}

test_that("a space saved with the class quillmoor_space alone works as before", {
  d <- user_data()
  for (nm in c("normal_spline", "normal_factor", "binomial_factor", "poisson_spline")) {
    space <- user_space(user_space_cases[[nm]], d)
    old <- space
    class(old) <- "quillmoor_space"
    expect_silent(quillmoor:::check_space(old))
    set.seed(1)
    new_results <- space_results(space)
    set.seed(1)
    old_results <- space_results(old)
    # The results that keep the space keep it as given, old class and all.
    expect_identical(old_results, new_results, info = nm)
    expect_identical(class(sample_posterior(old, rep(1, length(old$covariates)), samples = 5,
                                            burnin = 5)$space),
                     "quillmoor_space", info = nm)
  }
  # A space of class "quillmoor_space" alone is read by its data: a normal
  # one as normal, a generalised one as such.
  normal_old <- user_space(user_space_cases$normal_linear, d)
  class(normal_old) <- "quillmoor_space"
  expect_match(capture.output(print(normal_old))[1L], "normal response")
  glm_old <- user_space(user_space_cases$binomial_linear, d)
  class(glm_old) <- "quillmoor_space"
  expect_match(capture.output(print(glm_old))[1L], "generalised response")
  expect_match(paste(capture.output(print(glm_old)), collapse = "\n"),
               "integrated Laplace approximation")
})

test_that("a space whose class was removed or changed is refused", {
  d <- user_data()
  normal <- user_space(user_space_cases$normal_spline, d)
  binom <- user_space(user_space_cases$binomial_linear, d)
  config <- c(x1 = 1, x2 = 1)
  removed <- unclass(normal)
  expect_error(log_marg_lik(removed, config), "`space` must be a model space")
  other <- normal
  class(other) <- "data.frame"
  expect_error(sample_posterior(other, config), "`space` must be a model space")
  extra <- normal
  class(extra) <- c("my_space", "quillmoor_space")
  expect_error(search_exhaustive(extra), "`space` has class 'my_space', 'quillmoor_space'")
  expect_error(search_exhaustive(extra), "build it again with model_space\\(\\)")
  reordered <- normal
  class(reordered) <- c("quillmoor_space", "quillmoor_normal_space")
  expect_error(log_marg_lik(reordered, config), "is not the class of a model space")
  both <- normal
  class(both) <- c("quillmoor_normal_space", "quillmoor_glm_space", "quillmoor_space")
  expect_error(log_marg_lik(both, config), "is not the class of a model space")
  # The class of one kind on the data of the other.
  as_glm <- normal
  class(as_glm) <- c("quillmoor_glm_space", "quillmoor_space")
  expect_error(log_marg_lik(as_glm, config),
               "has class 'quillmoor_glm_space', 'quillmoor_space' but the data of a normal")
  as_normal <- binom
  class(as_normal) <- c("quillmoor_normal_space", "quillmoor_space")
  expect_error(sample_posterior(as_normal, config),
               "but the data of a generalised response")
  models <- without_grid_warning(search_exhaustive(normal, progress = FALSE))
  expect_error(average_models(models, as_glm, top = 2, samples = 10),
               "but the data of a normal response")
})

test_that("both samplers lay out the coefficient columns alike", {
  d <- user_data()
  normal <- user_space(list(formula = y ~ x1 + x2 + b, family = "gaussian",
                            degrees = 0:3), d)
  binom <- user_space(list(formula = yb ~ x1 + x2 + b, family = "binomial",
                           degrees = 0:3), d)
  s <- paste0(".s", 1:5)
  for (config in list(c(x1 = 3, x2 = 1, b = 1), c(x1 = 0, x2 = 2, b = 1),
                      c(x1 = 2, x2 = 3, b = 0), c(x1 = 1, x2 = 0, b = 0))) {
    set.seed(2)
    pn <- sample_posterior(normal, config, samples = 20)
    set.seed(2)
    pg <- sample_posterior(binom, config, samples = 20, burnin = 10)
    linear <- names(config)[config > 0]
    smooth <- names(config)[config > 1]
    expected <- c(linear, unlist(lapply(smooth, paste0, s)))
    expect_identical(colnames(pn$draws$coefs), expected)
    expect_identical(colnames(pg$draws$coefs), expected)
    # Each included covariate's columns: its linear term, then its spline block.
    cols <- lapply(linear, function(v) {
      match(c(v, if (v %in% smooth) paste0(v, s)), expected)
    })
    expect_equal(pn$columns, cols)
    expect_equal(pg$columns, cols)
    expect_identical(names(pn$curves), linear)
    expect_identical(names(pg$curves), linear)
    # A curve is the design of the covariate at its grid times the draws of
    # its coefficients.
    for (post in list(pn, pg)) {
      for (v in linear) {
        j <- match(v, names(config))
        x <- post$curves[[v]]$x
        design <- quillmoor:::effect_design(post$space, j, x, v %in% smooth)
        expect_equal(post$curves[[v]]$draws,
                     post$draws$coefs[, cols[[match(v, linear)]], drop = FALSE] %*% t(design))
      }
    }
  }
})
