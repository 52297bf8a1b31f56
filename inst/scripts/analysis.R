# quillmoor's main analysis: a normal additive model of R's airquality data.
# log(Ozone) on Solar.R, Wind and Temp, each excluded, linear, or a penalised
# spline with 2, 3 or 4 degrees of freedom: 5^3 = 125 models. The whole space
# is searched exhaustively, then by the Markov chain, and the two best models
# are compared. Then the best model's posterior is sampled and the 20 best
# models are averaged. The inclusion-probability plot and the model-averaged
# effect curves go to PNG files in
# $QUILLMOOR_OUTPUT, or in quillmoor-output/ under the temporary directory.

lib <- Sys.getenv("QUILLMOOR_LIB")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
library(quillmoor)

covariates <- c("Solar.R", "Wind", "Temp")
aq <- airquality[complete.cases(airquality[c("Ozone", covariates)]), ]

space <- model_space(log(Ozone) ~ Solar.R + Wind + Temp, data = aq,
                     degrees = 0:4, basis_dim = 8)
print(space)

cat("\n== Exhaustive search ==\n")
exact <- search_exhaustive(space, model_prior = "dependent")
print(exact, n = 10)

cat("\nPosterior inclusion probabilities:\n")
print(inclusion_probs(exact), row.names = FALSE, digits = 4)

cat("\nMeta models (every spline counted as one 'smooth' term):\n")
meta <- aggregate_models(exact, cap = 2)
print(head(meta, 5), row.names = FALSE, digits = 4)

cat("\n== Stochastic search ==\n")
set.seed(20240611)
chain <- search_stochastic(space, model_prior = "dependent", chain_length = 5000,
                           n_cache = 200, n_models = 20)
print(chain, n = 5)

best_exact <- unlist(exact[1, covariates])
best_chain <- unlist(chain[1, covariates])
cat("\nBest model, exhaustive search: ", summary(exact)$best,
    sprintf(" (post %.4f)", exact$post[1]), "\n", sep = "")
cat("Best model, stochastic search: ", summary(chain)$best,
    sprintf(" (post %.4f over the cached models)", chain$post[1]), "\n", sep = "")
cat("The two searches agree on the best model: ",
    if (identical(best_exact, best_chain)) "yes" else "NO", "\n", sep = "")

# The system's temporary directory, not the session's tempdir(), which R
# deletes on exit.
out_dir <- Sys.getenv("QUILLMOOR_OUTPUT", file.path(dirname(tempdir()), "quillmoor-output"))
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
png_file <- file.path(out_dir, "airquality-inclusion.png")
grDevices::png(png_file, width = 800, height = 500)
plot(exact, main = "log(Ozone): posterior inclusion probabilities (exhaustive search)")
invisible(grDevices::dev.off())
cat("\nInclusion-probability plot written to ", normalizePath(png_file), "\n", sep = "")

cat("\n== Posterior of the best model ==\n")
set.seed(20240612)
best_post <- sample_posterior(space, exact[1, ], samples = 4000)
print(summary(best_post))

cat("\n== Model average over the 20 best models ==\n")
averaged <- average_models(exact, space, top = 20, samples = 4000)
print(summary(averaged))
cat("\nPredicted log(Ozone) on a hot calm sunny day and a cool windy one:\n")
days <- data.frame(Solar.R = c(250, 100), Wind = c(5, 15), Temp = c(90, 65))
print(cbind(days, round(predict(averaged, days, interval = "prediction"), 3)),
      row.names = FALSE)

curves_file <- file.path(out_dir, "airquality-averaged-effects.png")
grDevices::png(curves_file, width = 1200, height = 450)
plot(averaged)
invisible(grDevices::dev.off())
cat("\nModel-averaged effect curves written to ", normalizePath(curves_file), "\n",
    sep = "")
