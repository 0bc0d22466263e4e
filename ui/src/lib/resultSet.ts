// The result set: the groups of the last search, metadata find or Update
// Results, with the keeper of each group, the "Why" texts, the results filter
// and its counts, sorting, the column layout, and saving and loading.
//
// Marking a record changes only its tags; it bumps `marksTick` instead of
// replacing the group list, so the sorted order is kept and only the cheap
// filter pass and the counts run again.
//
// Its parts live in results/; this module gathers them.
export * from './results/stores';
export * from './results/hooks';
export * from './results/keeper';
export * from './results/similarity';
export * from './results/sort';
export * from './results/filters';
export * from './results/marks';
export * from './results/view';
export * from './results/loading';
export * from './results/savedSets';
export * from './results/columns';
export * from './results/scroll';
console.log('Loading module: resultSet.ts');
